// A device context whose PCI I/O is the simulated TX410, with the device's trace of BAR
// accesses and driver delays collected for comparison with the programming model, and the
// driver's phase markers beside it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <vector>

#include "SimFirmware.h"
#include "Tav410Registers.h"
#include "Tx410Device.h"
#include "Tx410PciIo.h"

namespace hwtest {

// One entry of a register trace, the device model's own record: a BAR 1 read (with the value
// read) or write, {R or W, offset, value}, or a delay of some units, Delay(Units).
using Access = tx410::Tx410TraceRecord;
constexpr tx410::TraceKind R = tx410::TraceKind::Read;
constexpr tx410::TraceKind W = tx410::TraceKind::Write;
inline Access Delay(UINT32 Units) {
  return tx410::Tx410TraceRecord::DelayOf(Units);
}

}  // namespace hwtest

namespace tx410 {
inline void PrintTo(const Tx410TraceRecord &A, std::ostream *Out) {
  char Text[64];
  if (A.Kind == TraceKind::Delay) {
    std::snprintf(Text, sizeof(Text), "delay %llu", (unsigned long long)A.Count);
  } else if (A.Kind == TraceKind::Phase) {
    std::snprintf(Text, sizeof(Text), "phase %llu", (unsigned long long)A.Value);
  } else {
    std::snprintf(Text, sizeof(Text), "%c BAR%u %06llX %08llX", A.Kind == TraceKind::Read ? 'R' : 'W', A.Bar,
                  (unsigned long long)A.Offset, (unsigned long long)A.Value);
  }
  *Out << Text;
}
}  // namespace tx410

namespace hwtest {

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

// A phase marker of the driver and where it fell: the number of records before it.
struct PhaseMark {
  UINT8 Phase;
  size_t At;
  bool operator==(const PhaseMark &Other) const { return Phase == Other.Phase && At == Other.At; }
};
inline void PrintTo(const PhaseMark &Mark, std::ostream *Out) {
  *Out << "phase " << (unsigned)Mark.Phase << " at " << Mark.At;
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
    sim::SetPhaseObserver([this](const VOID *, UINT8 Phase) { Device_->NotePhase(Phase); });
    Private_.Signature = TAV410_PRIVATE_DATA_SIGNATURE;
    Private_.PciIo = PciIo_->Protocol();
    mHdmiControlShadow = 0x11;
  }
  ~HardwareTest() override {
    sim::SetDelayObserver({});
    sim::SetPhaseObserver({});
  }

  TAV410_PRIVATE_DATA *Private() { return &Private_; }
  tx410::Tx410Device &Device() { return *Device_; }
  tx410::Tx410PciIo &PciIo() { return *PciIo_; }
  sim::Firmware &Firmware() { return Firmware_; }

  // The accesses and delays recorded since the last ClearTrace; phase markers are kept apart.
  const std::vector<tx410::Tx410TraceRecord> &Records() const { return Records_; }
  void ClearTrace() {
    Records_.clear();
    Phases_.clear();
  }

  const std::vector<PhaseMark> &Phases() const { return Phases_; }

  // BAR 1 accesses and delays, in order; BAR 0 accesses are left out.
  std::vector<Access> RegisterTrace() const {
    std::vector<Access> Out;
    for (const tx410::Tx410TraceRecord &Record : Records_) {
      if (Record.Kind == tx410::TraceKind::Delay || Record.Bar == 1) {
        Out.push_back(Record);
      }
    }
    return Out;
  }
  // The values written to one register, in order.
  std::vector<UINT32> WritesTo(UINT64 Offset) const {
    std::vector<UINT32> Out;
    for (const Access &A : RegisterTrace()) {
      if (A.Kind == W && A.Offset == Offset) {
        Out.push_back((UINT32)A.Value);
      }
    }
    return Out;
  }
  size_t CountOf(tx410::TraceKind What, UINT64 Offset) const {
    size_t Count = 0;
    for (const Access &A : RegisterTrace()) {
      Count += (A.Kind == What && A.Offset == Offset) ? 1 : 0;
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
    HardwareTest &Test = *static_cast<HardwareTest *>(Context);
    if (Record.Kind == tx410::TraceKind::Phase) {
      Test.Phases_.push_back({(UINT8)Record.Value, Test.Records_.size()});
    } else {
      Test.Records_.push_back(Record);
    }
  }

  sim::Firmware Firmware_;
  std::unique_ptr<tx410::Tx410Device> Device_;
  std::unique_ptr<tx410::Tx410PciIo> PciIo_;
  std::unique_ptr<UINT8[]> FrameBuffer_;
  TAV410_PRIVATE_DATA Private_ = {};
  std::vector<tx410::Tx410TraceRecord> Records_;
  std::vector<PhaseMark> Phases_;
};

}  // namespace hwtest
