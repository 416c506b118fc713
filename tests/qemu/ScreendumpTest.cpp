// QEMU's screendump of the TX410's own screen, taken while the shell stalled after the probe
// and the 20 reconnects: the picture the device scanned out, the size of the GOP mode the
// console ended in, with the shell's lines of light grey text at the top of a black screen.
#include "ScreenPixels.h"

namespace {

using screenpixels::IsBlack;
using screenpixels::IsText;

constexpr uint32_t kGlyphHeight = 19;
// cls, then the shell's five lines: an echo, ver's three, the echo before the screendump.
constexpr uint32_t kShellLines = 5;

class Screendump : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(screenpixels::ReadRunPicture("TAV410_QEMU_PICTURES", "screen.png", Picture));
    // The GOP mode the console ended in, as the probe reported it.
    ASSERT_NO_FATAL_FAILURE(screenpixels::ReadRunMode("TAV410_QEMU_PICTURES", ModeWidth, ModeHeight));
  }
  uint32_t TextPixelsInRows(uint32_t From, uint32_t To) const {
    return screenpixels::CountInRows(Picture, From, To, IsText);
  }
  framepicture::Picture Picture;
  uint32_t ModeWidth = 0, ModeHeight = 0;
};

TEST_F(Screendump, IsTheSizeOfTheGopMode) {
  EXPECT_EQ(Picture.Width, ModeWidth);
  EXPECT_EQ(Picture.Height, ModeHeight);
}

TEST_F(Screendump, ShowsTheShellsLinesInTheFirstRows) {
  for (uint32_t Line = 0; Line < kShellLines; Line++) {
    EXPECT_GT(TextPixelsInRows(Line * kGlyphHeight, (Line + 1) * kGlyphHeight), 100u) << "text line " << Line;
  }
}

TEST_F(Screendump, IsBlackBelowTheShellsLines) {
  for (uint32_t Y = (kShellLines + 1) * kGlyphHeight; Y < Picture.Height; Y++) {
    for (uint32_t X = 0; X < Picture.Width; X++) {
      ASSERT_TRUE(IsBlack(Picture.At(X, Y))) << "pixel (" << X << ", " << Y << ")";
    }
  }
}

}  // namespace
