// QEMU's screendump of the TX410's screen in the Linux run, taken after init wrote its line:
// the kernel's framebuffer console on the frame buffer it took over from GOP, in the GOP's
// mode at hand-off, with the kernel's log in light grey and init's line in white on green at
// the bottom.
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

TEST_F(LinuxScreendump, ShowsInitsLineInWhiteOnGreenNearTheBottom) {
  // The line, then the cursor's row: within the last three text rows.
  const uint32_t From = Picture.Height - 3 * kFontHeight;
  EXPECT_GT(CountInRows(Picture, From, Picture.Height, IsGreen), 40u * 8 * kFontHeight / 2);
  EXPECT_GT(CountInRows(Picture, From, Picture.Height, [](uint32_t P) { return (P & 0xFFFFFF) == 0xFFFFFF; }),
            200u);
  EXPECT_EQ(CountInRows(Picture, 0, From, IsGreen), 0u) << "green above init's line";
}

}  // namespace
