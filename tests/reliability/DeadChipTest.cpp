// A chip whose VSYNC_STATUS flag never comes, or whose vertical sync is stuck, must not hold
// the boot: Start and every mode set end within a bounded number of BAR 1 accesses, counted on
// the device model, and a chip that answers again gets exactly the mode set of a healthy one.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "DriverFixture.h"

namespace {

using drivertest::DriverTest;

// What one mode set may cost on a dead chip: one poll runs to its bound of a million reads,
// and every other access of the sequence fits in the second million.
constexpr UINT64 kMaxRegisterCallsPerModeSet = 2000000;

struct DeadChipCase {
  const char *Name;
  tx410::VsyncStatusFlag Flag;
  tx410::VsyncSignal Signal;
};

class DeadChip : public DriverTest {
 protected:
  // BAR 1 calls that Body makes on Controller.
  template <typename Body>
  UINT64 RegisterCallsOf(sim::Tx410Controller &Controller, Body &&Run) {
    const UINT64 Before = Controller.Device().RegisterCallCount();
    Run();
    return Controller.Device().RegisterCallCount() - Before;
  }
};

TEST_F(DeadChip, StartAndEveryModeSetStayWithinTheBound) {
  const DeadChipCase Cases[] = {
      {"status flag never sets", tx410::VsyncStatusFlag::NeverSets, tx410::VsyncSignal::Toggling},
      {"vertical sync stuck", tx410::VsyncStatusFlag::SetsAfterPoll, tx410::VsyncSignal::Stuck},
      {"status flag never sets and the vertical sync is stuck", tx410::VsyncStatusFlag::NeverSets,
       tx410::VsyncSignal::Stuck},
  };
  for (const DeadChipCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    sim::Tx410Controller &Controller = AddController();
    Controller.Device().SetVsyncStatusFlag(Case.Flag);
    Controller.Device().SetVsyncSignal(Case.Signal);

    const UINT64 StartCalls = RegisterCallsOf(Controller, [&] { ASSERT_EQ(Start(Controller), EFI_SUCCESS); });
    std::printf("%s: Start %llu BAR 1 calls\n", Case.Name, (unsigned long long)StartCalls);
    EXPECT_LE(StartCalls, kMaxRegisterCallsPerModeSet);

    EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = GraphicsOutputOf(Controller);
    ASSERT_NE(Gop, nullptr);
    for (UINT32 Mode : {1u, 2u, 3u, 0u}) {
      const UINT64 Calls =
          RegisterCallsOf(Controller, [&] { ASSERT_EQ(Gop->SetMode(Gop, Mode), EFI_SUCCESS); });
      std::printf("%s: SetMode(%u) %llu BAR 1 calls\n", Case.Name, Mode, (unsigned long long)Calls);
      EXPECT_LE(Calls, kMaxRegisterCallsPerModeSet) << "mode " << Mode;
      EXPECT_EQ(Gop->Mode->Mode, Mode);
    }
    ASSERT_EQ(Stop(Controller), EFI_SUCCESS);
  }
}

// The flag stays silent through Start and a mode set, then answers again: the next mode set
// waits for it as usual, access for access what a chip that always answered gets.
TEST_F(DeadChip, ChipThatAnswersAgainGetsTheModeSetOfAHealthyOne) {
  auto TraceOfModeSet2 = [&](sim::Tx410Controller &Controller) {
    EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = GraphicsOutputOf(Controller);
    EXPECT_EQ(Gop->SetMode(Gop, 1), EFI_SUCCESS);
    Controller.Device().SetVsyncStatusFlag(tx410::VsyncStatusFlag::SetsAfterPoll);
    // Both chips from the start of a frame.
    Controller.Device().SetVsyncReadsPerFrame(tx410::DEFAULT_VSYNC_READS_PER_FRAME);
    Controller.ClearTrace();
    Controller.StartTrace();
    EXPECT_EQ(Gop->SetMode(Gop, 2), EFI_SUCCESS);
    Controller.StopTrace();
    return Controller.Trace();
  };

  sim::Tx410Controller &Healthy = AddController();
  ASSERT_EQ(Start(Healthy), EFI_SUCCESS);
  const std::vector<tx410::Tx410TraceRecord> Expected = TraceOfModeSet2(Healthy);
  ASSERT_EQ(Stop(Healthy), EFI_SUCCESS);

  sim::Tx410Controller &Recovered = AddController();
  Recovered.Device().SetVsyncStatusFlag(tx410::VsyncStatusFlag::NeverSets);
  ASSERT_EQ(Start(Recovered), EFI_SUCCESS);
  const std::vector<tx410::Tx410TraceRecord> Actual = TraceOfModeSet2(Recovered);
  ASSERT_EQ(Stop(Recovered), EFI_SUCCESS);

  ASSERT_FALSE(Expected.empty());
  ASSERT_EQ(Actual.size(), Expected.size());
  for (size_t I = 0; I < Expected.size(); I++) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Actual[I].Kind, Expected[I].Kind);
    EXPECT_EQ(Actual[I].Bar, Expected[I].Bar);
    EXPECT_EQ(Actual[I].Offset, Expected[I].Offset);
    EXPECT_EQ(Actual[I].Width, Expected[I].Width);
    EXPECT_EQ(Actual[I].Count, Expected[I].Count);
    EXPECT_EQ(Actual[I].Value, Expected[I].Value);
  }
}

}  // namespace
