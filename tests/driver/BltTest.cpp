// GOP Blt in mode 0 (640 x 480) against a frame buffer whose every pixel says where it is.
#include <cstring>
#include <vector>

#include "GopFixture.h"

namespace drivertest {
namespace {

constexpr UINTN kWidth = 640;
constexpr UINTN kHeight = 480;
// The largest UINTN. Adding even a small width or height to it wraps round to a small number: kMax
// + 2 is 1, which a plain "start + size <= limit" test would let through.
constexpr UINTN kMax = ~(UINTN)0;

// The pattern's pixel at (X, Y): unique across the frame, and not a value the driver writes.
constexpr UINT32 Pattern(UINTN X, UINTN Y) {
  // X takes bits 0 to 11 and Y the bits from 12 up. 639 is below 4096, so the two never mix: (5,
  // 2) gives 0xA0002005. The leading A sets the pattern apart from the fill, buffer and filler
  // values the tests use.
  return 0xA0000000u | ((UINT32)Y << 12) | (UINT32)X;
}

// Copies the bytes as they lie in memory, so on a little-endian host 0x00112233 becomes Blue 0x33,
// Green 0x22, Red 0x11 and Reserved 0, the same layout that SetScreen writes.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL AsPixel(UINT32 Value) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel;
  std::memcpy(&Pixel, &Value, sizeof(Pixel));
  return Pixel;
}
// The inverse of AsPixel. The Reserved byte is part of the value, so comparisons cover it too.
UINT32 AsValue(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &Pixel) {
  UINT32 Value;
  std::memcpy(&Value, &Pixel, sizeof(Value));
  return Value;
}

class BltTest : public GopTest {
 protected:
  // GopTest::SetUp has to come first, because SetScreen writes through Controller(). The scroll
  // test calls this a second time to get a fresh pattern between its two copies.
  void SetUp() override {
    GopTest::SetUp();
    for (UINTN Y = 0; Y < kHeight; Y++) {
      for (UINTN X = 0; X < kWidth; X++) {
        SetScreen(X, Y, Pattern(X, Y));
      }
    }
  }
  // Lines are kWidth pixels apart and a pixel is 4 bytes, so (1, 2) is at byte (2 * 640 + 1) * 4 =
  // 5124. That holds only while mode 0 is the current mode, and X and Y are not checked here.
  UINT32 Screen(UINTN X, UINTN Y) {
    UINT32 Value;
    std::memcpy(&Value, Controller().FrameBuffer() + (Y * kWidth + X) * 4, 4);
    return Value;
  }
  void SetScreen(UINTN X, UINTN Y, UINT32 Value) {
    std::memcpy(Controller().FrameBuffer() + (Y * kWidth + X) * 4, &Value, 4);
  }
  // Every screen pixel is Expected(X, Y).
  template <typename F>
  void ExpectScreen(F Expected) {
    UINTN Wrong = 0;
    for (UINTN Y = 0; Y < kHeight; Y++) {
      for (UINTN X = 0; X < kWidth; X++) {
        // The && counts only pixels that differ, and only the first five are printed. A wholly
        // wrong frame thus gives five pixel messages and one total of 307200 from the check below,
        // not a message per pixel.
        if (Screen(X, Y) != Expected(X, Y) && Wrong++ < 5) {
          ADD_FAILURE() << "pixel (" << X << ", " << Y << ") is 0x" << std::hex << Screen(X, Y) << ", not 0x"
                        << Expected(X, Y);
        }
      }
    }
    EXPECT_EQ(Wrong, 0u);
  }
  // Operation is a plain UINT32 so that a test can pass values outside the enumeration, such as 4.
  // Delta is in bytes, unlike the coordinates and sizes, which are in pixels.
  EFI_STATUS Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Buffer, UINT32 Operation, UINTN SourceX, UINTN SourceY,
                 UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta) {
    return Gop()->Blt(Gop(), Buffer, (EFI_GRAPHICS_OUTPUT_BLT_OPERATION)Operation, SourceX, SourceY,
                      DestinationX, DestinationY, Width, Height, Delta);
  }
  // The count keeps running, so a test takes it before the call under test and compares the
  // difference.
  UINT64 Calls(tx410::PciIoOperation Operation) { return Controller().PciIoModel().CallCount(Operation); }
  // The right and bottom edges are exclusive: Left 10 with Width 30 covers X 10 to 39. It is
  // static so that the lambdas without a capture can call it.
  static bool Inside(UINTN X, UINTN Y, UINTN Left, UINTN Top, UINTN Width, UINTN Height) {
    return X >= Left && X < Left + Width && Y >= Top && Y < Top + Height;
  }
};

TEST_F(BltTest, FillWritesTheFirstPixelIntoTheRectangleOneCallPerLine) {
  // The second pixel is a decoy. A fill that stepped through the buffer instead of repeating its
  // first pixel would put 0x00FFFFFF on the screen.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Fill[2] = {AsPixel(0x00112233), AsPixel(0x00FFFFFF)};
  const UINT64 WritesBefore = Calls(tx410::PciIoOperation::MemWrite);
  // Source and Delta mean nothing to a fill.
  ASSERT_EQ(Blt(Fill, EfiBltVideoFill, 9999, 9999, 10, 20, 30, 5, 3), EFI_SUCCESS);
  EXPECT_EQ(Calls(tx410::PciIoOperation::MemWrite) - WritesBefore, 5u);
  ExpectScreen([](UINTN X, UINTN Y) { return Inside(X, Y, 10, 20, 30, 5) ? 0x00112233u : Pattern(X, Y); });
}

TEST_F(BltTest, VideoToBltBufferReadsIntoASubRectangleOfTheBuffer) {
  constexpr UINTN BufferWidth = 20, BufferHeight = 10;
  // The filler shows any pixel written outside the rectangle, for instance by a wrong row step.
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Buffer(BufferWidth * BufferHeight, AsPixel(0x5E5E5E5E));
  ASSERT_EQ(Blt(Buffer.data(), EfiBltVideoToBltBuffer, 100, 200, 5, 2, 8, 4, BufferWidth * 4), EFI_SUCCESS);
  for (UINTN Y = 0; Y < BufferHeight; Y++) {
    for (UINTN X = 0; X < BufferWidth; X++) {
      SCOPED_TRACE(testing::Message() << "buffer (" << X << ", " << Y << ")");
      // Buffer pixel (5, 2) must hold screen pixel (100, 200), and the last one, (12, 5), must
      // hold (107, 203).
      const UINT32 Expected = Inside(X, Y, 5, 2, 8, 4) ? Pattern(100 + X - 5, 200 + Y - 2) : 0x5E5E5E5Eu;
      EXPECT_EQ(AsValue(Buffer[Y * BufferWidth + X]), Expected);
    }
  }
  ExpectScreen(Pattern);
}

TEST_F(BltTest, BufferToVideoWithDeltaZeroReadsWidthPixelRows) {
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Buffer;
  for (UINTN I = 0; I < 8 * 4; I++) {
    Buffer.push_back(AsPixel(0x00C00000u + (UINT32)I));
  }
  // With Delta 0 the rows are taken as packed, 8 * 4 = 32 bytes apart. Screen pixel (52, 61) is
  // then buffer pixel 1 * 8 + 2 = 10, which is 0x00C0000A.
  ASSERT_EQ(Blt(Buffer.data(), EfiBltBufferToVideo, 0, 0, 50, 60, 8, 4, 0), EFI_SUCCESS);
  ExpectScreen([](UINTN X, UINTN Y) {
    return Inside(X, Y, 50, 60, 8, 4) ? 0x00C00000u + (UINT32)((Y - 60) * 8 + (X - 50)) : Pattern(X, Y);
  });
}

TEST_F(BltTest, BufferToVideoCopiesASubRectangleOfAWiderBuffer) {
  constexpr UINTN BufferWidth = 20;
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Buffer;
  for (UINTN I = 0; I < BufferWidth * 10; I++) {
    Buffer.push_back(AsPixel(0x00D00000u + (UINT32)I));
  }
  // Here the source coordinates select a place in the buffer. Screen (0, 0) gets pixel 2 * 20 + 3
  // = 43, 0x00D0002B, and screen (7, 3) gets pixel 5 * 20 + 10 = 110, 0x00D0006E.
  ASSERT_EQ(Blt(Buffer.data(), EfiBltBufferToVideo, 3, 2, 0, 0, 8, 4, BufferWidth * 4), EFI_SUCCESS);
  ExpectScreen([](UINTN X, UINTN Y) {
    return Inside(X, Y, 0, 0, 8, 4) ? 0x00D00000u + (UINT32)((Y + 2) * BufferWidth + X + 3) : Pattern(X, Y);
  });
}

TEST_F(BltTest, VideoToVideoReadsTheWholeSourceBeforeWriting) {
  Controller().StartTrace();
  ASSERT_EQ(Blt(nullptr, EfiBltVideoToVideo, 10, 10, 15, 12, 20, 5, 0), EFI_SUCCESS);
  Controller().StopTrace();
  std::string Order;
  for (const tx410::Tx410TraceRecord &Record : Controller().Trace()) {
    // Only BAR 0, which holds the frame buffer, matters for the order; accesses to other BARs are
    // left out of the string.
    if (Record.Bar == 0) {
      Order += Record.Kind == tx410::TraceKind::Read ? 'R' : 'W';
    }
  }
  // One letter per access: five line reads, then five line writes. A copy that moved one line at a
  // time would give RWRWRWRWRW.
  EXPECT_EQ(Order, "RRRRRWWWWW");
  // Overlapping: the destination shows the source as it was.
  ExpectScreen(
      [](UINTN X, UINTN Y) { return Inside(X, Y, 15, 12, 20, 5) ? Pattern(X - 5, Y - 2) : Pattern(X, Y); });
}

TEST_F(BltTest, FullScreenScrollByOneLine) {
  ASSERT_EQ(Blt(nullptr, EfiBltVideoToVideo, 0, 1, 0, 0, kWidth, kHeight - 1, 0), EFI_SUCCESS);
  ExpectScreen([](UINTN X, UINTN Y) { return Pattern(X, Y == kHeight - 1 ? Y : Y + 1); });

  SetUp();  // the pattern again
  ASSERT_EQ(Blt(nullptr, EfiBltVideoToVideo, 0, 0, 0, 1, kWidth, kHeight - 1, 0), EFI_SUCCESS);
  ExpectScreen([](UINTN X, UINTN Y) { return Pattern(X, Y == 0 ? 0 : Y - 1); });
}

struct BoundsCase {
  const char *Name;
  UINT32 Operation;
  UINTN SourceX, SourceY, DestinationX, DestinationY, Width, Height;
  EFI_STATUS Expected;
};

TEST_F(BltTest, ArgumentsAndBoundsAgainstTheCurrentMode) {
  // Only the screen side of an operation is held to 640 x 480, and touching an edge is allowed:
  // 600 + 40 passes, 600 + 41 does not. Buffer coordinates may exceed the screen. A video copy may
  // also read below the frame (479 + 10 lines), but not from a wrapping position: 2^62 lines of
  // 2560 bytes is 0 modulo 2^64, which would look like the top of the frame.
  const BoundsCase Cases[] = {
      {"operation 4", 4, 0, 0, 0, 0, 1, 1, EFI_INVALID_PARAMETER},
      {"operation 2^32-1", 0xFFFFFFFF, 0, 0, 0, 0, 1, 1, EFI_INVALID_PARAMETER},
      {"width 0", EfiBltVideoFill, 0, 0, 0, 0, 0, 1, EFI_INVALID_PARAMETER},
      {"height 0", EfiBltBufferToVideo, 0, 0, 0, 0, 1, 0, EFI_INVALID_PARAMETER},
      {"fill to the right edge", EfiBltVideoFill, 0, 0, 600, 0, 40, 1, EFI_SUCCESS},
      {"fill one past the right edge", EfiBltVideoFill, 0, 0, 600, 0, 41, 1, EFI_INVALID_PARAMETER},
      {"fill to the bottom edge", EfiBltVideoFill, 0, 0, 0, 470, 1, 10, EFI_SUCCESS},
      {"fill one past the bottom edge", EfiBltVideoFill, 0, 0, 0, 470, 1, 11, EFI_INVALID_PARAMETER},
      {"fill, source ignored", EfiBltVideoFill, kMax, kMax, 0, 0, 1, 1, EFI_SUCCESS},
      {"read to the corner", EfiBltVideoToBltBuffer, 639, 479, 0, 0, 1, 1, EFI_SUCCESS},
      {"read one past the right", EfiBltVideoToBltBuffer, 639, 0, 0, 0, 2, 1, EFI_INVALID_PARAMETER},
      {"read one past the bottom", EfiBltVideoToBltBuffer, 0, 479, 0, 0, 1, 2, EFI_INVALID_PARAMETER},
      {"read, buffer side off screen", EfiBltVideoToBltBuffer, 0, 0, 700, 500, 4, 4, EFI_SUCCESS},
      {"write, buffer side off screen", EfiBltBufferToVideo, 700, 500, 636, 476, 4, 4, EFI_SUCCESS},
      {"write one past the bottom", EfiBltBufferToVideo, 0, 0, 0, 477, 4, 4, EFI_INVALID_PARAMETER},
      {"copy, source past the frame", EfiBltVideoToVideo, 0, 479, 0, 0, 640, 10, EFI_SUCCESS},
      {"copy one past the right", EfiBltVideoToVideo, 0, 0, 1, 0, 640, 1, EFI_INVALID_PARAMETER},
      {"DestinationY 2^64-1, height 2", EfiBltVideoFill, 0, 0, 0, kMax, 1, 2, EFI_INVALID_PARAMETER},
      {"DestinationX 2^64-1, width 2", EfiBltBufferToVideo, 0, 0, kMax, 0, 2, 1, EFI_INVALID_PARAMETER},
      {"SourceY 2^64-1, height 2", EfiBltVideoToBltBuffer, 0, kMax, 0, 0, 1, 2, EFI_INVALID_PARAMETER},
      {"copy from SourceY 2^62", EfiBltVideoToVideo, 0, (UINTN)1 << 62, 0, 0, 1, 1, EFI_INVALID_PARAMETER},
      {"copy from SourceX 2^64-1", EfiBltVideoToVideo, kMax, 0, 0, 0, 1, 1, EFI_INVALID_PARAMETER},
  };
  // Big enough for every accepted case with Delta = 1280 pixels.
  constexpr UINTN BufferWidth = 1280;
  // The farthest accepted access ends at buffer pixel (703, 503), well within 1280 x 1024.
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Buffer(BufferWidth * 1024);
  for (const BoundsCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const UINT64 AccessesBefore =
        Calls(tx410::PciIoOperation::MemRead) + Calls(tx410::PciIoOperation::MemWrite);
    // Cleared for each case, so that the check for an empty log below speaks of this call alone.
    Firmware().ClearBootServiceCallLog();
    EXPECT_EQ(Blt(Buffer.data(), Case.Operation, Case.SourceX, Case.SourceY, Case.DestinationX,
                  Case.DestinationY, Case.Width, Case.Height, BufferWidth * 4),
              Case.Expected);
    EXPECT_EQ(Firmware().CurrentTpl(), TPL_APPLICATION);
    // A refusal has to be decided before the first boot service call and the first frame buffer
    // access, so validation belongs ahead of RaiseTPL.
    if (Case.Expected != EFI_SUCCESS) {
      EXPECT_EQ(Calls(tx410::PciIoOperation::MemRead) + Calls(tx410::PciIoOperation::MemWrite),
                AccessesBefore);
      EXPECT_TRUE(Firmware().BootServiceCallLog().empty());  // not even RaiseTPL
    }
  }
}

TEST_F(BltTest, CopyFromBeyondTheBarIsLeftToPciIo) {
  // Line 20000 of mode 0 lies past the 32 MiB of BAR 0.
  const UINT64 RefusedBefore = Controller().PciIoModel().OutOfRangeCount();
  EXPECT_EQ(Blt(nullptr, EfiBltVideoToVideo, 0, 20000, 0, 0, 8, 2, 0), EFI_SUCCESS);
  EXPECT_EQ(Controller().PciIoModel().OutOfRangeCount() - RefusedBefore, 2u);
}

TEST_F(BltTest, EveryOperationRestoresTheCallersTpl) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Buffer[16] = {};
  for (EFI_TPL Caller : {TPL_APPLICATION, TPL_CALLBACK}) {
    const EFI_TPL Outer = BootServices()->RaiseTPL(Caller);
    for (UINT32 Operation = 0; Operation < 4; Operation++) {
      SCOPED_TRACE(testing::Message() << "TPL " << Caller << ", operation " << Operation);
      // Clearing after the test's own RaiseTPL keeps that call out of the list compared below.
      Firmware().ClearBootServiceCallLog();
      EXPECT_EQ(Blt(Buffer, Operation, 0, 0, 0, 0, 4, 4, 0), EFI_SUCCESS);
      EXPECT_EQ(Firmware().CurrentTpl(), Caller);
      // Exactly one raise and one restore, and nothing else: in the normal state even the video
      // copy allocates no pool, since its scratch buffer already exists.
      EXPECT_EQ(Firmware().BootServiceCallLog(), (std::vector<std::string>{"RaiseTPL", "RestoreTPL"}));
    }
    BootServices()->RestoreTPL(Outer);
  }
  EXPECT_EQ(Firmware().TplFaultCount(), 0u);
}

TEST_F(BltTest, CopyAfterAModeSetThatGotNoScratchBuffer) {
  Firmware().FailPoolAllocation(1);
  // The failed mode set leaves LineBuffer null while the frame stays 640 x 480, so the next video
  // copy has to find its own buffer.
  ASSERT_EQ(Gop()->SetMode(Gop(), 1), EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(Private()->LineBuffer, nullptr);

  // Still no pool: refused, nothing drawn.
  Firmware().FailPoolAllocation(1);
  EXPECT_EQ(Blt(nullptr, EfiBltVideoToVideo, 0, 1, 0, 0, kWidth, kHeight - 1, 0), EFI_OUT_OF_RESOURCES);
  ExpectScreen(Pattern);
  EXPECT_EQ(Firmware().CurrentTpl(), TPL_APPLICATION);

  // Pool again: the copy takes a frame-sized buffer for the current mode and keeps it.
  const size_t PoolBefore = Firmware().OutstandingPoolBytes();
  EXPECT_EQ(Blt(nullptr, EfiBltVideoToVideo, 0, 1, 0, 0, kWidth, kHeight - 1, 0), EFI_SUCCESS);
  ExpectScreen([](UINTN X, UINTN Y) { return Pattern(X, Y == kHeight - 1 ? Y : Y + 1); });
  EXPECT_NE(Private()->LineBuffer, nullptr);
  EXPECT_EQ(Firmware().OutstandingPoolBytes() - PoolBefore, 1228800u);
}

}  // namespace
}  // namespace drivertest
