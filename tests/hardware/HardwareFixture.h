// A device context whose PCI I/O is the simulated TX410, with the device's trace of BAR
// accesses and driver delays collected for comparison with the programming model.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <vector>

#include "SimFirmware.h"
#include "Tav410Private.h"
#include "Tx410Device.h"
#include "Tx410PciIo.h"

namespace hwtest {

// One entry of a register trace: a BAR 1 read (with the value read), a BAR 1 write, or a delay
// of Value units.
enum Kind : char { R = 'R', W = 'W', D = 'D' };
struct Access {
  Kind What;
  UINT64 Offset;
  UINT32 Value;
  bool operator==(const Access &Other) const {
    return What == Other.What && Offset == Other.Offset && Value == Other.Value;
  }
};
inline void PrintTo(const Access &A, std::ostream *Out) {
  char Text[48];
  if (A.What == D) {
    std::snprintf(Text, sizeof(Text), "delay %u", A.Value);
  } else {
    std::snprintf(Text, sizeof(Text), "%c %06llX %08X", A.What, (unsigned long long)A.Offset, A.Value);
  }
  *Out << Text;
}
inline Access Delay(UINT32 Units) {
  return {D, 0, Units};
}

// The port words of one HDMI register write, as the programming model lists them.
inline std::vector<Access> HdmiWriteAccesses(UINT8 Index, UINT8 Value) {
  const UINT32 Word = ((UINT32)Value << 8) | Index;
  return {{W, 0x0800C0, 0x00010000 | Word}, Delay(1), {W, 0x0800C0, Word}, Delay(1)};
}
inline std::vector<Access> HdmiReadAccesses(UINT8 Index, UINT8 Contents) {
  return {{W, 0x0800C0, 0x00020000u | Index},
          Delay(1),
          {W, 0x0800C0, Index},
          Delay(1),
          {R, 0x0800C0, ((UINT32)Contents << 8) | Index}};
}
inline void Append(std::vector<Access> &To, const std::vector<Access> &More) {
  To.insert(To.end(), More.begin(), More.end());
}

class HardwareTest : public ::testing::Test {
 protected:
  static constexpr UINT64 kFrameBufferSize = 32ull << 20;

  HardwareTest() : Device_(new tx410::Tx410Device()), PciIo_(new tx410::Tx410PciIo()) {
    FrameBuffer_.reset(new UINT8[kFrameBufferSize]());
    Device_->Initialize(tx410::Tx410Identity{}, FrameBuffer_.get(), kFrameBufferSize);
    PciIo_->Initialize(Device_.get(), tx410::TX410_DEFAULT_SUPPORTED_ATTRIBUTES,
                       tx410::PciLocation{0, 1, 0, 0});
    Device_->SetTraceBuffer(nullptr, 0, tx410::TraceOverflow::StopWhenFull);
    Device_->SetTraceSink(&HardwareTest::Collect, this);
    Device_->EnableTrace(true);
    sim::SetDelayObserver([this](UINT8 Units) { Device_->NoteDelay(Units); });
    Private_.Signature = TAV410_PRIVATE_DATA_SIGNATURE;
    Private_.PciIo = PciIo_->Protocol();
    mHdmiControlShadow = 0x11;
  }
  ~HardwareTest() override { sim::SetDelayObserver({}); }

  TAV410_PRIVATE_DATA *Private() { return &Private_; }
  tx410::Tx410Device &Device() { return *Device_; }
  tx410::Tx410PciIo &PciIo() { return *PciIo_; }
  sim::Firmware &Firmware() { return Firmware_; }

  // Everything recorded since the last ClearTrace.
  const std::vector<tx410::Tx410TraceRecord> &Records() const { return Records_; }
  void ClearTrace() { Records_.clear(); }

  // BAR 1 accesses and delays, in order; BAR 0 accesses are left out.
  std::vector<Access> RegisterTrace() const {
    std::vector<Access> Out;
    for (const tx410::Tx410TraceRecord &Record : Records_) {
      if (Record.Kind == tx410::TraceKind::Delay) {
        Out.push_back(Delay((UINT32)Record.Count));
      } else if (Record.Bar == 1) {
        Out.push_back({Record.Kind == tx410::TraceKind::Read ? R : W, Record.Offset, (UINT32)Record.Value});
      }
    }
    return Out;
  }
  // The values written to one register, in order.
  std::vector<UINT32> WritesTo(UINT64 Offset) const {
    std::vector<UINT32> Out;
    for (const Access &A : RegisterTrace()) {
      if (A.What == W && A.Offset == Offset) {
        Out.push_back(A.Value);
      }
    }
    return Out;
  }
  size_t CountOf(Kind What, UINT64 Offset) const {
    size_t Count = 0;
    for (const Access &A : RegisterTrace()) {
      Count += (A.What == What && A.Offset == Offset) ? 1 : 0;
    }
    return Count;
  }
  UINT64 DelayUnits() const {
    UINT64 Units = 0;
    for (const tx410::Tx410TraceRecord &Record : Records_) {
      Units += Record.Kind == tx410::TraceKind::Delay ? Record.Count : 0;
    }
    return Units;
  }

 private:
  static void Collect(void *Context, const tx410::Tx410TraceRecord &Record) {
    static_cast<HardwareTest *>(Context)->Records_.push_back(Record);
  }

  sim::Firmware Firmware_;
  std::unique_ptr<tx410::Tx410Device> Device_;
  std::unique_ptr<tx410::Tx410PciIo> PciIo_;
  std::unique_ptr<UINT8[]> FrameBuffer_;
  TAV410_PRIVATE_DATA Private_ = {};
  std::vector<tx410::Tx410TraceRecord> Records_;
};

}  // namespace hwtest
