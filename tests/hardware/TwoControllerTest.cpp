// Two controllers under one driver: what a mode set writes to one must not depend on the
// other. For every pair of modes (m, n), B's whole SetMode(n) comes in at points of A's
// SetMode(m), as a handler at a higher TPL could call it: before A's mode set, just before
// each access of A's, and after it. Each controller's trace, access by access, must equal a
// mode set of its mode run alone. State the driver keeps for all controllers at once (the
// HDMI control shadow) shows here as a difference.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "HardwareFixture.h"
#include "SimDriverEnvironment.h"

namespace hwtest {
namespace {

using Trace = std::vector<tx410::Tx410TraceRecord>;

constexpr UINT32 kModeCount = 4;

// Every mode set here comes from the same mode, so that a run alone and a run beside the
// other controller meet the chip in the same state.
UINT32 PreviousMode(UINT32 Mode) {
  return (Mode + 1) % kModeCount;
}

// Where two traces first differ, with the records there; empty when they are equal.
std::string FirstDifference(const Trace &Seen, const Trace &Alone) {
  for (size_t I = 0; I < Seen.size() || I < Alone.size(); I++) {
    if (I < Seen.size() && I < Alone.size() && Seen[I] == Alone[I]) {
      continue;
    }
    const auto Text = [&](const Trace &T) {
      return I < T.size() ? ::testing::PrintToString(T[I]) : std::string("the end");
    };
    return "record " + std::to_string(I) + ": " + Text(Seen) + " where the run alone has " + Text(Alone);
  }
  return "";
}

class TwoControllers : public ::testing::TestWithParam<std::tuple<UINT32, UINT32>> {
 protected:
  struct Side {
    sim::Tx410Controller *Controller = nullptr;
    EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  };

  void SetUp() override {
    ASSERT_EQ(Env.EntryStatus(), EFI_SUCCESS);
    sim::RunSimulationFast(Env.Firmware());
    for (Side *S : {&A, &B}) {
      S->Controller = &Env.AddController(sim::DeferredFills());
      ASSERT_EQ(Env.Connect(*S->Controller), "");
      S->Gop = Env.GraphicsOutputOf(*S->Controller);
    }
    // A's records come here, so that B's mode set can come in between two of them.
    A.Controller->Device().SetTraceSink(&TwoControllers::OnRecordOfA, this);
  }
  void TearDown() override { sim::SetDelaysTakeNoTime(false); }

  // Sets the mode that Mode's mode set comes from and brings the vertical-sync signal to the
  // start of a frame; the trace stays off.
  void Prepare(Side &S, UINT32 Mode) {
    S.Controller->StopTrace();
    ASSERT_EQ(S.Gop->SetMode(S.Gop, PreviousMode(Mode)), EFI_SUCCESS);
    tx410::Tx410Device &Device = S.Controller->Device();
    Device.SetVsyncReadsPerFrame(Device.VsyncReadsPerFrame());
    S.Controller->ClearTrace();
  }

  // B's SetMode(Mode) alone.
  Trace AloneB(UINT32 Mode) {
    Prepare(B, Mode);
    B.Controller->StartTrace();
    EXPECT_EQ(B.Gop->SetMode(B.Gop, Mode), EFI_SUCCESS);
    B.Controller->StopTrace();
    return B.Controller->Trace();
  }

  // SetMode(A, M), with B's SetMode(N) just before A's access NestAt (counted from 0; at or
  // past the end of A's accesses, after A's mode set; none when N is kModeCount).
  void Run(UINT32 M, UINT32 N, size_t NestAt) {
    if (N < kModeCount) {
      Prepare(B, N);
    }
    Prepare(A, M);
    TraceOfA.clear();
    A.Controller->StartTrace();
    B.Controller->StartTrace();
    ModeOfB = N;
    NestAt_ = NestAt;
    AccessesOfA = 0;
    ASSERT_EQ(A.Gop->SetMode(A.Gop, M), EFI_SUCCESS);
    if (ModeOfB < kModeCount) {
      NestB();
    }
    A.Controller->StopTrace();
    B.Controller->StopTrace();
  }

  void NestB() {
    const UINT32 Mode = ModeOfB;
    ModeOfB = kModeCount;  // once
    StatusOfB = B.Gop->SetMode(B.Gop, Mode);
  }

  static void OnRecordOfA(VOID *Context, const tx410::Tx410TraceRecord &Record) {
    TwoControllers *Self = static_cast<TwoControllers *>(Context);
    if (Record.IsAccess() && Self->AccessesOfA++ == Self->NestAt_ && Self->ModeOfB < kModeCount) {
      Self->NestB();
    }
    Self->TraceOfA.push_back(Record);
  }

  Trace TraceOfA;  // before Env: A's device records here until the very end
  sim::DriverEnvironment Env;
  Side A, B;
  UINT32 ModeOfB = kModeCount;
  size_t NestAt_ = 0;
  size_t AccessesOfA = 0;
  EFI_STATUS StatusOfB = EFI_SUCCESS;
};

TEST_P(TwoControllers, ModeSetOfOneWritesTheSameWhereverTheOthersComesIn) {
  const auto [M, N] = GetParam();
  Run(M, kModeCount, 0);
  const Trace AloneA = TraceOfA;
  const size_t AccessesAlone = AccessesOfA;
  const Trace AloneOfB = AloneB(N);
  ASSERT_GT(AccessesAlone, 0u);
  ASSERT_FALSE(AloneOfB.empty());

  for (size_t NestAt = 0; NestAt <= AccessesAlone; NestAt++) {
    SCOPED_TRACE(::testing::Message() << "SetMode(B, " << N << ") before A's access " << NestAt);
    Run(M, N, NestAt);
    ASSERT_EQ(StatusOfB, EFI_SUCCESS);
    ASSERT_EQ(FirstDifference(TraceOfA, AloneA), "") << "A's trace";
    ASSERT_EQ(FirstDifference(B.Controller->Trace(), AloneOfB), "") << "B's trace";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPairOfModes, TwoControllers,
                         ::testing::Combine(::testing::Range(0u, kModeCount),
                                            ::testing::Range(0u, kModeCount)),
                         [](const ::testing::TestParamInfo<std::tuple<UINT32, UINT32>> &Info) {
                           return "A" + std::to_string(std::get<0>(Info.param)) + "B" +
                                  std::to_string(std::get<1>(Info.param));
                         });

}  // namespace
}  // namespace hwtest
