// QEMU's screendump of the TX410's screen in the GRUB run, taken once GRUB's console had drawn
// every line up to the one before the screendump: gfxterm in the mode grub.cfg set, GRUB's
// light grey text from the top-left corner of a black screen, the line grub.cfg writes and
// videoinfo's seven lines with the card's four modes.
#include "ScreenPixels.h"

namespace {

using screenpixels::CountInRows;
using screenpixels::IsBlack;
using screenpixels::IsText;

// gfxterm's text area starts 10 pixels from the top; Debian's ascii.pf2 is 16 pixels a line.
constexpr uint32_t kTop = 10;
constexpr uint32_t kLineHeight = 16;
// Drawn for certain before the screendump: grub.cfg's line, videoinfo's seven (its heading,
// the legend, the adapter, the four modes) and the line that ends the drawing. The screendump's
// own line and the cursor after it may or may not be drawn yet.
constexpr uint32_t kCertainLines = 9;
constexpr uint32_t kFirstModeLine = 4, kModes = 4;
constexpr uint32_t kLinesAtMost = kCertainLines + 2;

class GrubScreendump : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(screenpixels::ReadRunPicture("TAV410_QEMU_GRUB_PICTURES", "screen.png", Picture));
    // The mode grub.cfg's gfxmode asks for.
    ASSERT_NO_FATAL_FAILURE(screenpixels::ReadRunMode("TAV410_QEMU_GRUB_PICTURES", ModeWidth, ModeHeight));
  }
  uint32_t TextPixelsOnLine(uint32_t Line) const {
    return CountInRows(Picture, kTop + Line * kLineHeight, kTop + (Line + 1) * kLineHeight, IsText);
  }
  framepicture::Picture Picture;
  uint32_t ModeWidth = 0, ModeHeight = 0;
};

TEST_F(GrubScreendump, IsTheSizeOfGrubsGfxmode) {
  EXPECT_EQ(Picture.Width, ModeWidth);
  EXPECT_EQ(Picture.Height, ModeHeight);
}

TEST_F(GrubScreendump, ShowsGrubsLinesFromTheTop) {
  EXPECT_EQ(CountInRows(Picture, 0, kTop, [](uint32_t P) { return !IsBlack(P); }), 0u)
      << "above GRUB's first line";
  for (uint32_t Line = 0; Line < kCertainLines; Line++) {
    EXPECT_GT(TextPixelsOnLine(Line), 100u) << "text line " << Line;
  }
}

TEST_F(GrubScreendump, ShowsTheFourModesAsLinesOfTheSameLength) {
  // "  0x000  640 x  480 x 32 (2560)  Direct color, ..." and so on: the same characters but
  // for the figures, so nearly the same amount of text on each.
  const uint32_t First = TextPixelsOnLine(kFirstModeLine);
  EXPECT_GT(First, 800u);
  for (uint32_t Line = kFirstModeLine + 1; Line < kFirstModeLine + kModes; Line++) {
    EXPECT_NEAR(TextPixelsOnLine(Line), First, First / 10) << "mode line " << Line - kFirstModeLine;
  }
}

TEST_F(GrubScreendump, IsBlackBelowGrubsLines) {
  for (uint32_t Y = kTop + kLinesAtMost * kLineHeight; Y < Picture.Height; Y++) {
    for (uint32_t X = 0; X < Picture.Width; X++) {
      ASSERT_TRUE(IsBlack(Picture.At(X, Y))) << "pixel (" << X << ", " << Y << ")";
    }
  }
}

}  // namespace
