// QEMU's screendump of the TX410's screen in the Linux run, taken after init wrote its line:
// the kernel's framebuffer console on the frame buffer it took over from GOP, in the GOP's
// mode at hand-off, with the kernel's log in light grey and init's line in white on green
// below it. The run beside QEMU's standard VGA (test prefix beside_vga.) holds the VGA's
// screen to the same, as the kernel's efifb takes the VGA's GOP there.
#include <algorithm>

#include "ScreenPixels.h"

namespace {

using screenpixels::CountInRows;
using screenpixels::IsText;

constexpr uint32_t kFontHeight = 16;  // the kernel's 8 x 16 font at these sizes

bool IsGreen(uint32_t P) {
  return (P >> 16 & 0xFF) < 0x40 && (P >> 8 & 0xFF) > 0x80 && (P & 0xFF) < 0x40;
}

class LinuxScreendump : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(
        screenpixels::ReadRunPicture("TAV410_QEMU_LINUX_PICTURES", "screen.png", Picture));
    // The GOP mode at hand-off.
    ASSERT_NO_FATAL_FAILURE(screenpixels::ReadRunMode("TAV410_QEMU_LINUX_PICTURES", ModeWidth, ModeHeight));
  }
  framepicture::Picture Picture;
  uint32_t ModeWidth = 0, ModeHeight = 0;
};

TEST_F(LinuxScreendump, IsTheSizeOfTheGopModeAtHandOff) {
  EXPECT_EQ(Picture.Width, ModeWidth);
  EXPECT_EQ(Picture.Height, ModeHeight);
}

TEST_F(LinuxScreendump, ShowsTheKernelsLogOnMostTextRows) {
  const uint32_t Rows = Picture.Height / kFontHeight;
  uint32_t WithText = 0;
  for (uint32_t Row = 0; Row < Rows; Row++) {
    WithText += CountInRows(Picture, Row * kFontHeight, (Row + 1) * kFontHeight, IsText) > 50 ? 1 : 0;
  }
  EXPECT_GE(WithText * 4, Rows * 3) << WithText << " of " << Rows << " text rows hold text";
}

// Init quiets the kernel's console before it writes its line, so the line is the last; the
// test finds it wherever it stands all the same, for a message that still comes after it.
TEST_F(LinuxScreendump, ShowsInitsLineInWhiteOnGreen) {
  // The pixel rows that hold green: one band, the line's text row(s), and nothing else.
  uint32_t First = Picture.Height, Last = 0;
  for (uint32_t Y = 0; Y < Picture.Height; Y++) {
    if (CountInRows(Picture, Y, Y + 1, IsGreen) != 0) {
      First = std::min(First, Y);
      Last = std::max(Last, Y);
    }
  }
  ASSERT_LT(First, Picture.Height) << "no green on the screen: init's line is missing";
  const uint32_t Band = Last - First + 1;
  // About 80 characters: one text row, two where the screen is narrower than the line.
  EXPECT_GE(Band, kFontHeight);
  EXPECT_LE(Band, 2 * kFontHeight) << "green from row " << First << " to " << Last
                                   << ": more than init's line";
  uint32_t WithoutGreen = 0;
  for (uint32_t Y = First; Y <= Last; Y++)
    WithoutGreen += CountInRows(Picture, Y, Y + 1, IsGreen) == 0 ? 1 : 0;
  EXPECT_EQ(WithoutGreen, 0u) << "pixel rows without green inside the band: green in two places";
  EXPECT_GT(CountInRows(Picture, First, Last + 1, IsGreen), 40u * 8 * kFontHeight / 2);
  // Its text in bright white.
  EXPECT_GT(CountInRows(Picture, First, Last + 1, [](uint32_t P) { return (P & 0xFFFFFF) == 0xFFFFFF; }),
            200u);
}

}  // namespace
