// Long runs of Start, SetMode, Blt and Stop: whatever one cycle takes it gives back, so a
// thousand cycles leave the pool and the handle database as they found them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DriverFixture.h"

namespace {

using drivertest::DriverTest;

constexpr UINT32 kWidths[] = {640, 800, 1024, 1280};

// Fills a 4 x 3 rectangle at (X, Y) with Value, reads it back through the interface and
// checks both the frame buffer and what came back.
void DrawAndReadBack(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, sim::Tx410Controller &Controller, UINTN X, UINTN Y,
                     UINT32 Value) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Fill;
  static_assert(sizeof(Fill) == sizeof(Value), "one pixel");
  __builtin_memcpy(&Fill, &Value, sizeof(Value));
  ASSERT_EQ(Gop->Blt(Gop, &Fill, EfiBltVideoFill, 0, 0, X, Y, 4, 3, 0), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Back[4 * 3];
  ASSERT_EQ(Gop->Blt(Gop, Back, EfiBltVideoToBltBuffer, X, Y, 0, 0, 4, 3, 0), EFI_SUCCESS);
  const UINT32 *Frame = reinterpret_cast<const UINT32 *>(Controller.FrameBuffer());
  const UINTN Pitch = Gop->Mode->Info->PixelsPerScanLine;
  for (UINTN Row = 0; Row < 3; Row++) {
    for (UINTN Column = 0; Column < 4; Column++) {
      UINT32 Read;
      __builtin_memcpy(&Read, &Back[Row * 4 + Column], sizeof(Read));
      ASSERT_EQ(Read, Value);
      ASSERT_EQ(Frame[(Y + Row) * Pitch + X + Column], Value);
    }
  }
}

class Endurance : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    BaselineBytes = Firmware().OutstandingPoolBytes();
    BaselineBlocks = Firmware().OutstandingPoolBlocks();
  }

  void ExpectNothingHeld(const char *When) {
    EXPECT_EQ(Firmware().OutstandingPoolBytes(), BaselineBytes) << When;
    EXPECT_EQ(Firmware().OutstandingPoolBlocks(), BaselineBlocks) << When;
    EXPECT_EQ(Firmware().HandleCount(), BaselineHandles) << When;
    EXPECT_EQ(Firmware().CurrentTpl(), TPL_APPLICATION) << When;
  }

  size_t BaselineBytes = 0;
  size_t BaselineBlocks = 0;
  size_t BaselineHandles = 0;
};

TEST_F(Endurance, ThousandStartStopCyclesWithSetModeAndBlt) {
  sim::Tx410Controller &Controller = AddController();
  BaselineHandles = Firmware().HandleCount();
  const size_t BytesAfterFirstStart = [&] {
    EXPECT_EQ(Start(Controller), EFI_SUCCESS);
    size_t Bytes = Firmware().OutstandingPoolBytes();
    EXPECT_EQ(Stop(Controller), EFI_SUCCESS);
    return Bytes;
  }();

  constexpr int kCycles = 1000;
  for (int Cycle = 0; Cycle < kCycles; Cycle++) {
    SCOPED_TRACE("cycle " + std::to_string(Cycle));
    ASSERT_EQ(Start(Controller), EFI_SUCCESS);
    // The same footprint every time: nothing accumulates inside a cycle either.
    ASSERT_EQ(Firmware().OutstandingPoolBytes(), BytesAfterFirstStart);
    EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = GraphicsOutputOf(Controller);
    ASSERT_NE(Gop, nullptr);
    const UINT32 Mode = 1 + Cycle % 3;
    ASSERT_EQ(Gop->SetMode(Gop, Mode), EFI_SUCCESS);
    ASSERT_EQ(Gop->Mode->Info->HorizontalResolution, kWidths[Mode]);
    DrawAndReadBack(Gop, Controller, kWidths[Mode] - 4, Cycle % 100, 0x00010203u * (UINT32)(Cycle + 1));
    ASSERT_EQ(Stop(Controller), EFI_SUCCESS);
    ASSERT_EQ(Firmware().OutstandingPoolBytes(), BaselineBytes);
    ASSERT_EQ(Firmware().HandleCount(), BaselineHandles);
  }
  ExpectNothingHeld("after the last Stop");
  EXPECT_TRUE(Firmware().OpenRecords(Controller.Handle(), gEfiPciIoProtocolGuid).empty());
  std::printf("[ endurance] %d Start/SetMode/Blt/Stop cycles, %zu pool bytes held while started, 0 after\n",
              kCycles, BytesAfterFirstStart - BaselineBytes);
}

// Two controllers, started, drawn on and stopped in every interleaving of the two Stops:
// each draws into its own frame buffer only, and the second Stop leaves nothing.
TEST_F(Endurance, TwoControllersInterleaved) {
  sim::Tx410Controller &First = AddController();
  sim::Tx410Controller &Second = AddController();
  BaselineHandles = Firmware().HandleCount();
  sim::Tx410Controller *Controllers[] = {&First, &Second};

  struct Order {
    const char *Name;
    int StartFirst, StopFirst;  // index of the controller started first and stopped first
  };
  const Order kOrders[] = {
      {"start 0 1, stop 0 1", 0, 0},
      {"start 0 1, stop 1 0", 0, 1},
      {"start 1 0, stop 0 1", 1, 0},
      {"start 1 0, stop 1 0", 1, 1},
  };
  constexpr int kRounds = 25;
  for (int Round = 0; Round < kRounds; Round++) {
    for (const Order &O : kOrders) {
      SCOPED_TRACE(std::string(O.Name) + ", round " + std::to_string(Round));
      sim::Tx410Controller &A = *Controllers[O.StartFirst], &B = *Controllers[1 - O.StartFirst];
      ASSERT_EQ(Start(A), EFI_SUCCESS);
      ASSERT_EQ(Start(B), EFI_SUCCESS);
      EFI_GRAPHICS_OUTPUT_PROTOCOL *GopA = GraphicsOutputOf(A), *GopB = GraphicsOutputOf(B);
      ASSERT_NE(GopA, GopB);
      ASSERT_EQ(GopB->SetMode(GopB, 1 + Round % 3), EFI_SUCCESS);
      DrawAndReadBack(GopA, A, 10, 10, 0x00AA0000u + Round);
      DrawAndReadBack(GopB, B, 20, 20, 0x000000BBu + Round);
      // Each drew into its own frame only.
      const UINT32 *FrameB = reinterpret_cast<const UINT32 *>(B.FrameBuffer());
      ASSERT_EQ(FrameB[10 * GopB->Mode->Info->PixelsPerScanLine + 10], 0u);

      sim::Tx410Controller &StoppedFirst = *Controllers[O.StopFirst],
                           &StoppedLast = *Controllers[1 - O.StopFirst];
      ASSERT_EQ(Stop(StoppedFirst), EFI_SUCCESS);
      ASSERT_EQ(GraphicsOutputOf(StoppedFirst), nullptr);
      // The one still running keeps working.
      EFI_GRAPHICS_OUTPUT_PROTOCOL *Left = GraphicsOutputOf(StoppedLast);
      ASSERT_NE(Left, nullptr);
      DrawAndReadBack(Left, StoppedLast, 30, 30, 0x00123456u);
      ASSERT_EQ(Stop(StoppedLast), EFI_SUCCESS);
      ASSERT_EQ(Firmware().OutstandingPoolBytes(), BaselineBytes);
      ASSERT_EQ(Firmware().HandleCount(), BaselineHandles);
    }
  }
  ExpectNothingHeld("after the last Stop");
  for (sim::Tx410Controller *Controller : Controllers) {
    EXPECT_TRUE(Firmware().OpenRecords(Controller->Handle(), gEfiPciIoProtocolGuid).empty());
    EXPECT_EQ(Supported(*Controller), EFI_SUCCESS);
  }
}

}  // namespace
