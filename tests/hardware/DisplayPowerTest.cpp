// Switching the display channels on and off, and the vertical-sync wait.
#include "HardwareFixture.h"
#include "Tav410DisplayPower.h"

namespace hwtest {
namespace {

constexpr UINT64 kEnable = 0x000068;
constexpr UINT64 kDc0 = 0x080000;
constexpr UINT64 kDc1 = 0x088000;
constexpr UINT64 kVsyncStatus = 0x01003C;

using DisplayPower = HardwareTest;

TEST_F(DisplayPower, OnValueOtherThanZeroOrOneTouchesNothing) {
  Tav410SetDisplayPower(Private(), 2);
  EXPECT_TRUE(Records().empty());
}

// With the vertical-sync wait disabled, each wait is the single read of ENABLE_CONTROL.
// Channel 0 starts with bits 11, 20, 21, 28, 30, 31 set and the ramp at 0; channel 1 has
// its ramp already full, so it gets no ramp writes and no waits.
TEST_F(DisplayPower, SwitchOnWritesEachChannelInOrder) {
  Device().PokeRegister(kEnable, 0x00000000);
  Device().PokeRegister(kDc0, 0xD0307906);
  Device().PokeRegister(kDc1, 0x0F000000);
  Tav410SetDisplayPower(Private(), 1);
  const std::vector<Access> Expected = {
      {R, kDc0, 0xD0307906}, {W, kDc0, 0xC0307906},  // bit 8 set, bit 28 clear
      {W, kDc0, 0xE0307906},                         // bits 29 and 2
      {R, kDc0, 0xE0307906}, {W, kDc0, 0xE1307906}, {R, kEnable, 0},
      {W, kDc0, 0xE3307906}, {R, kEnable, 0},       {W, kDc0, 0xE7307906},
      {R, kEnable, 0},       {W, kDc0, 0xEF307906},  // ramp up from bit 24
      {R, kDc0, 0xEF307906}, {W, kDc0, 0xEF007106},  // bits 11, 20, 21 cleared
      {R, kDc0, 0xEF007106}, {W, kDc0, 0x2F007106},  // bits 30, 31 cleared
      {R, kDc1, 0x0F000000}, {W, kDc1, 0x0F000100}, {W, kDc1, 0x2F000104},
      {R, kDc1, 0x2F000104},  // ramp already full
      {R, kDc1, 0x2F000104}, {W, kDc1, 0x2F000104}, {R, kDc1, 0x2F000104},
      {W, kDc1, 0x2F000104},
  };
  EXPECT_EQ(RegisterTrace(), Expected);
}

TEST_F(DisplayPower, PartlyRaisedRampStillMakesAllFourWrites) {
  Device().PokeRegister(kEnable, 0x00000000);
  Device().PokeRegister(kDc0, 0x03000104);
  Device().PokeRegister(kDc1, 0x0F000000);
  Tav410SetDisplayPower(Private(), 1);
  const std::vector<UINT32> Dc0Writes = {0x03000104, 0x23000104, 0x23000104, 0x23000104,
                                         0x27000104, 0x2F000104, 0x2F000104, 0x2F000104};
  EXPECT_EQ(WritesTo(kDc0), Dc0Writes);
  EXPECT_EQ(CountOf(R, kEnable), 3u);  // three waits, all during channel 0's ramp
}

// From the value the display channel programming leaves, with a live vertical sync: every
// wait of both channels' ramps follows channel 0 through four low-to-high changes.
TEST_F(DisplayPower, SwitchOnWaitsForFourVerticalSyncsBetweenRampSteps) {
  Device().PokeRegister(kEnable, 0x00000002);
  Device().PokeRegister(kDc0, 0x00007106);
  Device().SetVsyncReadsPerFrame(8);
  Tav410SetDisplayPower(Private(), 1);

  std::vector<UINT32> Dc0Writes;
  for (UINT32 Value : WritesTo(kDc0)) {
    Dc0Writes.push_back(Value & ~0x800u);  // the live sync bit comes in through the reads
  }
  EXPECT_EQ(Dc0Writes, (std::vector<UINT32>{0x00007106, 0x20007106, 0x21007106, 0x23007106, 0x27007106,
                                            0x2F007106, 0x2F007106, 0x2F007106}));
  EXPECT_EQ(WritesTo(kDc1).back(), 0x2F000104u);

  // Split the trace into waits: each begins with its ENABLE_CONTROL read.
  const std::vector<Access> Trace = RegisterTrace();
  int Waits = 0;
  for (size_t I = 0; I < Trace.size(); I++) {
    if (!(Trace[I].Kind == R && Trace[I].Offset == kEnable)) {
      continue;
    }
    Waits++;
    SCOPED_TRACE(testing::Message() << "wait " << Waits);
    ASSERT_LT(I + 1, Trace.size());
    EXPECT_EQ(Trace[I + 1].Kind, R);
    EXPECT_EQ(Trace[I + 1].Offset, kDc0);  // bit 8 precondition
    std::vector<UINT32> Levels;
    size_t J = I + 2;
    while (J + 3 < Trace.size() && Trace[J].Kind == R && Trace[J].Offset == kDc0) {
      Levels.push_back((Trace[J].Value >> 11) & 1);
      // Each poll acknowledges the status flag.
      EXPECT_EQ(Trace[J + 1], (Access{W, kVsyncStatus, 0x000FFFFD}));
      EXPECT_EQ(Trace[J + 2].Kind, R);
      EXPECT_EQ(Trace[J + 2].Offset, kVsyncStatus);
      EXPECT_EQ(Trace[J + 3], (Access{W, kVsyncStatus, 0x00000008}));
      J += 4;
    }
    int RisingEdges = 0;
    for (size_t K = 1; K < Levels.size(); K++) {
      RisingEdges += (Levels[K - 1] == 0 && Levels[K] == 1) ? 1 : 0;
    }
    EXPECT_EQ(RisingEdges, 4);
    ASSERT_FALSE(Levels.empty());
    EXPECT_EQ(Levels.back(), 1u);
  }
  EXPECT_EQ(Waits, 6);
}

// Channel 0's bit 8 goes before its ramp, so every wait returns after its two reads and
// nothing polls the sync bit or the status register.
TEST_F(DisplayPower, SwitchOffRampsDownWithoutPolling) {
  Device().SetVsyncSignal(tx410::VsyncSignal::Stuck);
  Device().PokeRegister(kEnable, 0x00000002);
  Device().PokeRegister(kDc0, 0x2F007106);
  Device().PokeRegister(kDc1, 0x2F000104);
  Tav410SetDisplayPower(Private(), 0);
  const std::vector<Access> Expected = {
      {R, kDc0, 0x2F007106}, {W, kDc0, 0x2F007102},  // bit 2
      {W, kDc0, 0x2F007002},                         // bit 8
      {R, kDc0, 0x2F007002}, {W, kDc0, 0x27007002},  // ramp down from bit 27
      {R, kEnable, 2},       {R, kDc0, 0x27007002}, {W, kDc0, 0x23007002}, {R, kEnable, 2},
      {R, kDc0, 0x23007002}, {W, kDc0, 0x21007002}, {R, kEnable, 2},       {R, kDc0, 0x21007002},
      {W, kDc0, 0x20007002}, {R, kDc0, 0x20007002}, {W, kDc0, 0x20007002}, {R, kDc0, 0x20007002},
      {W, kDc0, 0xE0007002},  // bits 30, 31 set
      {R, kDc1, 0x2F000104}, {W, kDc1, 0x2F000100}, {W, kDc1, 0x2F000000}, {R, kDc1, 0x2F000000},
      {W, kDc1, 0x27000000}, {R, kEnable, 2},       {R, kDc0, 0xE0007002}, {W, kDc1, 0x23000000},
      {R, kEnable, 2},       {R, kDc0, 0xE0007002}, {W, kDc1, 0x21000000}, {R, kEnable, 2},
      {R, kDc0, 0xE0007002}, {W, kDc1, 0x20000000}, {R, kDc1, 0x20000000}, {W, kDc1, 0x20000000},
      {R, kDc1, 0x20000000}, {W, kDc1, 0xE0000000},
  };
  EXPECT_EQ(RegisterTrace(), Expected);
}

TEST_F(DisplayPower, SwitchOffOfStoppedRampStillSetsBits30And31) {
  Device().SetVsyncSignal(tx410::VsyncSignal::Stuck);
  Device().PokeRegister(kEnable, 0x00000002);
  Device().PokeRegister(kDc0, 0x00307906);
  Device().PokeRegister(kDc1, 0x00000000);
  Tav410SetDisplayPower(Private(), 0);
  const std::vector<Access> Expected = {
      {R, kDc0, 0x00307906}, {W, kDc0, 0x00307902}, {W, kDc0, 0x00307802}, {R, kDc0, 0x00307802},
      {R, kDc0, 0x00307802}, {W, kDc0, 0x00007002}, {R, kDc0, 0x00007002}, {W, kDc0, 0xC0007002},
      {R, kDc1, 0x00000000}, {W, kDc1, 0x00000000}, {W, kDc1, 0x00000000}, {R, kDc1, 0x00000000},
      {R, kDc1, 0x00000000}, {W, kDc1, 0x00000000}, {R, kDc1, 0x00000000}, {W, kDc1, 0xC0000000},
  };
  EXPECT_EQ(RegisterTrace(), Expected);
}

TEST_F(DisplayPower, WaitReturnsAtOnceWhenItsPreconditionsFail) {
  const struct {
    UINT32 Enable, Dc0;
    std::vector<Access> Expected;
  } Cases[] = {
      {0xFFFFFFFD, 0x00000100, {{R, kEnable, 0xFFFFFFFD}}},
      {0x00000002, 0xFFFFFEFF, {{R, kEnable, 0x00000002}, {R, kDc0, 0xFFFFFEFF}}},
  };
  for (const auto &Case : Cases) {
    ClearTrace();
    Device().PokeRegister(kEnable, Case.Enable);
    Device().PokeRegister(kDc0, Case.Dc0);
    Tav410WaitVerticalSync(Private());
    EXPECT_EQ(RegisterTrace(), Case.Expected);
  }
}

// A sync bit stuck at either level: one phase of each pass runs to its 1002nd poll.
TEST_F(DisplayPower, WaitOnStuckSyncBitEndsAfter4012Polls) {
  Device().SetVsyncSignal(tx410::VsyncSignal::Stuck);
  for (UINT32 Dc0 : {0x00000100u, 0x00000900u}) {
    SCOPED_TRACE(Dc0);
    ClearTrace();
    Device().PokeRegister(kEnable, 0x00000002);
    Device().PokeRegister(kDc0, Dc0);
    Tav410WaitVerticalSync(Private());
    EXPECT_EQ(CountOf(R, kEnable), 1u);
    EXPECT_EQ(CountOf(R, kDc0), 4013u);
    EXPECT_EQ(CountOf(W, kVsyncStatus), 2 * 4012u);
    EXPECT_EQ(CountOf(R, kVsyncStatus), 4012u);  // the flag answers the first read
    EXPECT_EQ(RegisterTrace().size(), 1 + 4013 + 3 * 4012u);
  }
}

// The status poll gives up after a million reads and still acknowledges; from then on the
// polls of that mode set only arm and acknowledge.
TEST_F(DisplayPower, StatusPollIsBounded) {
  Device().SetVsyncStatusFlag(tx410::VsyncStatusFlag::NeverSets);
  Tav410PollVsyncStatus(Private());
  const std::vector<Access> Trace = RegisterTrace();
  ASSERT_EQ(Trace.size(), 1000002u);
  EXPECT_EQ(Trace.front(), (Access{W, kVsyncStatus, 0x000FFFFD}));
  EXPECT_EQ(Trace.back(), (Access{W, kVsyncStatus, 0x00000008}));
  EXPECT_EQ(CountOf(R, kVsyncStatus), 1000000u);

  Device().SetVsyncStatusFlag(tx410::VsyncStatusFlag::SetsAfterPoll);
  ClearTrace();
  Tav410PollVsyncStatus(Private());
  EXPECT_EQ(RegisterTrace(),
            (std::vector<Access>{{W, kVsyncStatus, 0x000FFFFD}, {W, kVsyncStatus, 0x00000008}}));
}

}  // namespace
}  // namespace hwtest
