// The clocked vertical sync: DC0_CONTROL bit 11 follows the pulse of the programmed timing
// on the owner's clock, at the frame rate of the synthesizer word and the channel's totals,
// and stays still while the channel does not run or has no timing.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Tx410Device.h"

namespace {

constexpr UINT64 kEnableControl = 0x000068, kPllControl = 0x000078, kDc0Control = 0x080000;
constexpr UINT64 kDc0HTotal = 0x08000C, kDc0VTotal = 0x080014, kDc0VSync = 0x080018;
constexpr UINT32 kVsyncBit = 0x800;

struct FakeClock {
  UINT64 Now = 0;
  static UINT64 Read(VOID *Context) { return static_cast<FakeClock *>(Context)->Now; }
};

// The words a mode set leaves in the channel (from the mode table of the programming model).
struct ModeWords {
  const char *Name;
  UINT32 Pll, HTotal, VTotal, VSync;
  double FramesPerSecond;    // synthesizer output / (total pixels x total lines)
  double PulseMicroseconds;  // sync width x total pixels / pixel clock
};
const ModeWords kModes[] = {
    {"mode 0, 640 x 480", 0x08E19110, 0x031F027F, 0x020C01DF, 0x000201E9, 59.940, 2 * 800 / 25.174987},
    {"mode 1, 800 x 600", 0x0EF55554, 0x041F031F, 0x02730257, 0x00040258, 60.317, 4 * 1056 / 40.0},
};

class ClockedVsync : public ::testing::Test {
 protected:
  ClockedVsync() : FrameBuffer_(4096), Device_(new tx410::Tx410Device()) {
    Device_->Initialize(tx410::Tx410Identity{}, FrameBuffer_.data(), FrameBuffer_.size());
    Device_->SetClock(FakeClock::Read, &Clock_);
    Device_->SetVsyncSignal(tx410::VsyncSignal::Clocked);
  }
  void Program(const ModeWords &Mode) {
    Write(kPllControl, Mode.Pll);
    Write(kDc0HTotal, Mode.HTotal);
    Write(kDc0VTotal, Mode.VTotal);
    Write(kDc0VSync, Mode.VSync);
    Write(kEnableControl, 0x2);
    Write(kDc0Control, 0x2F007106);  // running: bit 8 set, ramp up
  }
  UINT32 Read(UINT64 Offset) {
    UINT32 Value = 0;
    Device_->MemRead(1, EfiPciIoWidthUint32, Offset, 1, &Value);
    return Value;
  }
  void Write(UINT64 Offset, UINT32 Value) { Device_->MemWrite(1, EfiPciIoWidthUint32, Offset, 1, &Value); }
  bool VsyncAt(UINT64 Nanoseconds) {
    Clock_.Now = Nanoseconds;
    return (Read(kDc0Control) & kVsyncBit) != 0;
  }

  FakeClock Clock_;
  std::vector<UINT8> FrameBuffer_;
  std::unique_ptr<tx410::Tx410Device> Device_;
};

TEST_F(ClockedVsync, RisesOncePerFrameAtTheModesFrameRate) {
  constexpr UINT64 kStepNs = 10000;               // a poll every 10 us
  constexpr UINT64 kSpanNs = 10ull * 1000000000;  // for 10 s
  for (const ModeWords &Mode : kModes) {
    SCOPED_TRACE(Mode.Name);
    Program(Mode);
    UINT64 FirstRise = 0, LastRise = 0, Rises = 0, HighSamples = 0;
    bool Was = VsyncAt(0);
    for (UINT64 T = kStepNs; T <= kSpanNs; T += kStepNs) {
      const bool Now = VsyncAt(T);
      HighSamples += Now ? 1 : 0;
      if (Now && !Was) {
        FirstRise = Rises == 0 ? T : FirstRise;
        LastRise = T;
        Rises++;
      }
      Was = Now;
    }
    ASSERT_GT(Rises, 500u);
    const double Rate = (double)(Rises - 1) * 1e9 / (double)(LastRise - FirstRise);
    EXPECT_NEAR(Rate, Mode.FramesPerSecond, 0.005);
    const double PulseUs = (double)HighSamples * kStepNs / 1000.0 / (double)Rises;
    EXPECT_NEAR(PulseUs, Mode.PulseMicroseconds, 10.0);
  }
}

TEST_F(ClockedVsync, ThePulseStartsAtTheSyncLine) {
  Program(kModes[0]);
  // Line 490 of 525 starts 490 x 800 pixels into the frame: 15.5710 ms at 25.174987 MHz.
  EXPECT_FALSE(VsyncAt(0));
  EXPECT_FALSE(VsyncAt(15570000));
  EXPECT_TRUE(VsyncAt(15572000));
  EXPECT_TRUE(VsyncAt(15632000));  // two lines: 63.6 us
  EXPECT_FALSE(VsyncAt(15636000));
  // A clock far from its start still lands in the same place of the frame.
  const UINT64 Frames = 10000000;  // 46 hours later
  const UINT64 Later =
      Frames * 420000 / 25174987 * 1000000000ull + Frames * 420000 % 25174987 * 1000000000ull / 25174987;
  EXPECT_TRUE(VsyncAt(Later + 15600000));
  EXPECT_FALSE(VsyncAt(Later + 14000000));
}

TEST_F(ClockedVsync, StaysStillWithoutARunningChannelOrATiming) {
  struct Case {
    const char *Name;
    UINT64 Offset;
    UINT32 Value;
  };
  const Case Cases[] = {
      {"vertical-sync wait disabled (ENABLE_CONTROL bit 1)", kEnableControl, 0x0},
      {"channel stopped (DC0_CONTROL bit 8)", kDc0Control, 0x2F007006},
      {"channel stopped with bit 11 stored as 1", kDc0Control, 0x2F007806},
      {"synthesizer at 0 Hz", kPllControl, 0x0},
      {"no horizontal total", kDc0HTotal, 0x0000027F},
      {"no vertical total", kDc0VTotal, 0x000001DF},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Program(kModes[0]);
    Write(C.Offset, C.Value);
    const UINT32 Stored = Device_->PeekRegister(kDc0Control) & kVsyncBit;
    for (UINT64 T = 0; T < 50000000; T += 50000) {
      Clock_.Now = T;
      ASSERT_EQ(Read(kDc0Control) & kVsyncBit, Stored) << "at " << T << " ns";
    }
  }
}

TEST_F(ClockedVsync, StaysStillWithoutAClock) {
  Program(kModes[0]);
  Device_->SetClock(NULL, NULL);
  for (int I = 0; I < 100; I++) {
    ASSERT_EQ(Read(kDc0Control) & kVsyncBit, 0u);
  }
}

}  // namespace
