// The simulated firmware's pool, failure injection, TPL checks and halt trap: the tools
// other tests use to see faults the driver would hide on real firmware.
#include <gtest/gtest.h>

#include <cstring>

#include "Library/BaseLib.h"
#include "Library/DebugLib.h"
#include "Library/InstrumentationLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "SimFirmware.h"

namespace {

// Gives each test its own simulated firmware, with the boot services table global pointing at it,
// so that the library's pool functions and direct gBS calls reach the same object.
class Simulation : public ::testing::Test {
 protected:
  // Members are constructed before the constructor's body runs, so Firmware is ready here although
  // it is declared below.
  Simulation() { UefiBootServicesTableLibConstructor(Firmware.CreateImageHandle(), Firmware.SystemTable()); }
  sim::Firmware Firmware;
};

TEST_F(Simulation, PoolCountsOutstandingBlocksAndBytes) {
  VOID *A = AllocatePool(100);
  VOID *B = AllocateZeroPool(28);
  ASSERT_NE(A, nullptr);
  ASSERT_NE(B, nullptr);
  EXPECT_EQ(Firmware.OutstandingPoolBlocks(), 2u);
  // 100 and 28 bytes are counted as asked for, without rounding or headers.
  EXPECT_EQ(Firmware.OutstandingPoolBytes(), 128u);
  EXPECT_EQ(Firmware.PoolAllocationCount(), 2u);
  EXPECT_EQ(Firmware.PoolTypeOf(A), EfiBootServicesData);
  // The last byte of each block is checked: the plain allocation is filled with a pattern that
  // makes a read before a write visible, and the zeroed one is cleared to its end.
  EXPECT_EQ(((UINT8 *)A)[99], sim::Firmware::kFreshPoolFill);
  EXPECT_EQ(((UINT8 *)B)[27], 0);

  FreePool(A);
  EXPECT_EQ(Firmware.OutstandingPoolBlocks(), 1u);
  EXPECT_EQ(Firmware.OutstandingPoolBytes(), 28u);
  // EfiMaxMemoryType is the answer for an address that is not a live block. A serves only as a key
  // here; its memory is no longer read.
  EXPECT_EQ(Firmware.PoolTypeOf(A), EfiMaxMemoryType);
  FreePool(B);
  EXPECT_EQ(Firmware.OutstandingPoolBytes(), 0u);
}

// With the fill limited, a new block's first bytes still show a read before a write, and
// the block is as large and as counted as ever.
TEST_F(Simulation, FreshPoolFillCanBeLimited) {
  // The limit applies to blocks allocated after this call, so it comes before AllocatePool.
  Firmware.LimitFreshPoolFill(16);
  UINT8 *Block = (UINT8 *)AllocatePool(64);
  ASSERT_NE(Block, nullptr);
  for (int At = 0; At < 16; At++) EXPECT_EQ(Block[At], sim::Firmware::kFreshPoolFill) << At;
  EXPECT_EQ(Firmware.OutstandingPoolBytes(), 64u);
  std::memset(Block, 0, 64);  // all 64 bytes are the block's
  FreePool(Block);
}

TEST_F(Simulation, FreeingMemoryThatIsNotPoolIsRefusedAndFreePoolAsserts) {
  int NotPool = 0;
  // The boot service only returns an error for a foreign pointer. The library's FreePool, tried
  // below, turns the same error into an assertion and a halt.
  EXPECT_EQ(gBS->FreePool(&NotPool), EFI_INVALID_PARAMETER);
  VOID *Block = AllocatePool(8);
  FreePool(Block);
  EXPECT_EQ(gBS->FreePool(Block), EFI_INVALID_PARAMETER);  // twice

  // FreePool does not return here, so the call needs a trap around it.
  EXPECT_TRUE(sim::RunTrappingHalt([&] { FreePool(&NotPool); }));
  EXPECT_NE(Firmware.SerialOutput().find("ASSERT_EFI_ERROR (Status = Invalid Parameter)"), std::string::npos);
}

TEST_F(Simulation, PoolFailsOnTheNthAllocationOrWhileExhausted) {
  // The count starts at this call and the failure happens once: the second allocation gets null,
  // the first and third succeed, and two blocks remain outstanding.
  Firmware.FailPoolAllocation(2);
  VOID *First = AllocatePool(4);
  VOID *Second = AllocatePool(4);
  VOID *Third = AllocatePool(4);
  EXPECT_NE(First, nullptr);
  EXPECT_EQ(Second, nullptr);
  EXPECT_NE(Third, nullptr);
  EXPECT_EQ(Firmware.OutstandingPoolBlocks(), 2u);

  // Unlike the single failure above, exhaustion lasts until it is switched off.
  Firmware.SetPoolExhausted(true);
  EXPECT_EQ(AllocateZeroPool(4), nullptr);
  VOID *Buffer = nullptr;
  EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, 4, &Buffer), EFI_OUT_OF_RESOURCES);
  Firmware.SetPoolExhausted(false);
  // Exhaustion is off again, so these two refusals come from the arguments alone: no place for the
  // result, and a memory type that pool may not have.
  EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, 4, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->AllocatePool(EfiConventionalMemory, 4, &Buffer), EFI_INVALID_PARAMETER);
  FreePool(First);
  FreePool(Third);
}

TEST_F(Simulation, AnInjectedFailureHitsExactlyTheNthCallAndDoesNothing) {
  EFI_GUID Guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  int Interface = 0;
  EFI_HANDLE Handle = nullptr;
  Firmware.ClearBootServiceCallLog();
  // Setting up the firmware may already have made calls, so only the difference from this value is
  // checked.
  uint64_t Calls = Firmware.BootServiceCallCount();
  // AllocatePool is call 1, so the first install is call 2 and fails.
  Firmware.FailBootServiceCall(2, EFI_DEVICE_ERROR);

  VOID *Block = AllocatePool(4);
  EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&Handle, &Guid, &Interface, nullptr), EFI_DEVICE_ERROR);
  // The handle is still null: the failed call made no handle, and the same install can succeed
  // when it is repeated.
  EXPECT_EQ(Handle, nullptr);
  EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&Handle, &Guid, &Interface, nullptr), EFI_SUCCESS);
  // Members that return no status are logged but not counted.
  gBS->RestoreTPL(gBS->RaiseTPL(TPL_NOTIFY));
  FreePool(Block);

  // The four counted calls are AllocatePool, the two installs and FreePool. The failed install
  // counts too, while RaiseTPL and RestoreTPL appear in the log only.
  EXPECT_EQ(Firmware.BootServiceCallCount() - Calls, 4u);
  EXPECT_EQ(
      Firmware.BootServiceCallLog(),
      (std::vector<std::string>{"AllocatePool", "InstallMultipleProtocolInterfaces",
                                "InstallMultipleProtocolInterfaces", "RaiseTPL", "RestoreTPL", "FreePool"}));
}

TEST_F(Simulation, MembersNotSimulatedAnswerUnsupportedAndAreLogged) {
  Firmware.ClearBootServiceCallLog();
  EXPECT_EQ(gBS->Stall(10), EFI_UNSUPPORTED);
  EXPECT_EQ(gBS->ConnectController(nullptr, nullptr, nullptr, FALSE), EFI_UNSUPPORTED);
  // A runtime service is logged in the same list as the boot services.
  EXPECT_EQ(Firmware.SystemTable()->RuntimeServices->GetTime(nullptr, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(Firmware.BootServiceCallLog(),
            (std::vector<std::string>{"Unsupported:Stall", "Unsupported:ConnectController",
                                      "Unsupported:GetTime"}));
}

TEST_F(Simulation, TplFollowsRaiseAndRestoreAndCountsWrongDirections) {
  EXPECT_EQ(Firmware.CurrentTpl(), TPL_APPLICATION);
  EFI_TPL Old = gBS->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(Old, TPL_APPLICATION);
  EXPECT_EQ(Firmware.CurrentTpl(), TPL_NOTIFY);
  gBS->RestoreTPL(Old);
  EXPECT_EQ(Firmware.CurrentTpl(), TPL_APPLICATION);
  EXPECT_EQ(Firmware.TplFaultCount(), 0u);

  const struct {
    const char *Name;
    EFI_TPL Start;
    bool Raise;
    EFI_TPL Level;
  } Faults[] = {
      {"raise below the current level", TPL_NOTIFY, true, TPL_CALLBACK},
      {"raise above the highest level", TPL_APPLICATION, true, TPL_HIGH_LEVEL + 1},
      {"restore above the current level", TPL_APPLICATION, false, TPL_NOTIFY},
  };
  for (const auto &Fault : Faults) {
    uint64_t Before = Firmware.TplFaultCount();
    // The case before may have left the level raised. Going back to TPL_APPLICATION first lets the
    // raise to Start go upwards, or stay level, and so cause no fault.
    gBS->RestoreTPL(TPL_APPLICATION);
    gBS->RaiseTPL(Fault.Start);
    // Makes sure that the preparation added no fault, so that the one counted below comes from the
    // call under test. In the first case that is a raise from TPL_NOTIFY down to TPL_CALLBACK.
    ASSERT_EQ(Firmware.TplFaultCount(), Before) << Fault.Name;
    if (Fault.Raise) {
      gBS->RaiseTPL(Fault.Level);
    } else {
      gBS->RestoreTPL(Fault.Level);
    }
    EXPECT_EQ(Firmware.TplFaultCount(), Before + 1) << Fault.Name;
  }
}

// The halt leaves only the inner body. The outer body goes on after the inner trap and ends
// normally, so the outer trap reports no halt.
TEST(HaltTrap, NestsAndUnwindsToTheInnermostTrap) {
  sim::Firmware Firmware;
  bool InnerHalted = false;
  bool ReachedAfterInner = false;
  bool OuterHalted = sim::RunTrappingHalt([&] {
    InnerHalted = sim::RunTrappingHalt([] { CpuDeadLoop(); });
    ReachedAfterInner = true;
  });
  EXPECT_TRUE(InnerHalted);
  EXPECT_TRUE(ReachedAfterInner);
  EXPECT_FALSE(OuterHalted);
}

TEST(HaltTrap, AssertionsContinueMakesTheHaltReturnWithinItsScope) {
  sim::Firmware Firmware;
  uint64_t Halts = sim::HaltCount();
  bool Returned = false;
  bool Halted = sim::RunTrappingHalt([&] {
    {
      // While this object lives, DebugAssert returns to its caller. The inner braces end its life
      // before the second assertion, which therefore halts into the trap.
      sim::AssertionsContinue Continue;
      DebugAssert("Tav410", 1, "first");
      Returned = true;
    }
    DebugAssert("Tav410", 2, "second");
  });
  EXPECT_TRUE(Returned);
  EXPECT_TRUE(Halted);
  // Both assertions count as halts, including the one that returned.
  EXPECT_EQ(sim::HaltCount(), Halts + 2);
  EXPECT_EQ(Firmware.SerialOutput(), "ASSERT Tav410(1): first\nASSERT Tav410(2): second\n");
}

TEST(HaltTrapDeathTest, AHaltOutsideATrapStopsTheProcessWithTheSerialOutput) {
  // In this style the child process runs the test binary again from its start, instead of going on
  // from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The firmware is created inside the statement, so it exists in the child that dies. The pattern
  // is matched against the child's error output, and (.|\n)* lets the assertion text stand on a
  // later line than the trap's message.
  EXPECT_DEATH(
      {
        sim::Firmware Firmware;
        DebugAssert("Tav410", 360, "!EFI_ERROR (Status)");
      },
      "outside sim::RunTrappingHalt(.|\n)*ASSERT Tav410\\(360\\)");
}

TEST(DelayInstrumentation, CountsUnitsAndTellsTheObserver) {
  std::vector<UINT8> Seen;
  sim::SetDelayObserver([&](UINT8 Count) { Seen.push_back(Count); });
  uint64_t Before = sim::DelayUnitsSpent();
  InstrumentDelayUnits(3);
  InstrumentDelayUnits(250);
  // The observer holds a reference to Seen, so it must be removed before Seen goes out of scope.
  // The unit spent after this is counted but not observed: 3 + 250 + 1 = 254, while Seen holds
  // only 3 and 250.
  sim::SetDelayObserver({});
  InstrumentDelayUnits(1);
  EXPECT_EQ(sim::DelayUnitsSpent() - Before, 254u);
  EXPECT_EQ(Seen, (std::vector<UINT8>{3, 250}));
}

// The busy-wait spins what it was asked for, unless a run has said delays take no time; the
// units are counted either way, so a trace or a cost count stays the same.
TEST(DelayInstrumentation, DelaysThatTakeNoTimeAreStillCounted) {
  uint64_t Before = sim::DelayUnitsSpent();
  EXPECT_EQ(InstrumentDelayUnits(8), 8);
  sim::SetDelaysTakeNoTime(true);
  EXPECT_EQ(InstrumentDelayUnits(10), 0);
  // The setting does not belong to a Firmware object and would stay on for later tests.
  sim::SetDelaysTakeNoTime(false);
  EXPECT_EQ(InstrumentDelayUnits(1), 1);
  // 8 + 10 + 1 = 19: the ten units that returned 0 are in the count as well.
  EXPECT_EQ(sim::DelayUnitsSpent() - Before, 19u);
}

}  // namespace
