// QEMU's screendumps of both screens in the runs of the TX410 beside another display, taken
// while the shell stalled after clearing the screen and printing a few lines. Beside QEMU's
// standard VGA (which holds the legacy VGA decodes) and beside bochs-display alike, the
// console splitter draws the same console on both screens, each centred in its own mode.
#include "ScreenPixels.h"

namespace {

using screenpixels::CountInRows;
using screenpixels::IsBlack;
using screenpixels::IsText;

// cls, then the shell's five lines: an echo, ver's three, the echo before the screendump.
constexpr uint32_t kShellTextPixels = 2000;

struct Screens {
  framepicture::Picture Neighbour, Tx410;
};

void ReadScreens(const std::string &Run, Screens &S) {
  screenpixels::ReadRunPicture("TAV410_QEMU_ADAPTER_PICTURES", Run + "/neighbour.png", S.Neighbour);
  screenpixels::ReadRunPicture("TAV410_QEMU_ADAPTER_PICTURES", Run + "/tx410.png", S.Tx410);
}

void ExpectTheSameConsoleOnBoth(const std::string &Run) {
  Screens S;
  ASSERT_NO_FATAL_FAILURE(ReadScreens(Run, S));
  ASSERT_GE(S.Neighbour.Width, S.Tx410.Width);
  ASSERT_GE(S.Neighbour.Height, S.Tx410.Height);
  EXPECT_GT(CountInRows(S.Tx410, 0, S.Tx410.Height, IsText), kShellTextPixels);
  // The text area is centred in each mode; the TX410's smaller mode sets the text mode both use.
  const uint32_t Left = (S.Neighbour.Width - S.Tx410.Width) / 2;
  const uint32_t Top = (S.Neighbour.Height - S.Tx410.Height) / 2;
  uint32_t Different = 0;
  for (uint32_t Y = 0; Y < S.Tx410.Height; Y++) {
    for (uint32_t X = 0; X < S.Tx410.Width; X++) {
      Different += S.Tx410.At(X, Y) != S.Neighbour.At(Left + X, Top + Y) ? 1 : 0;
    }
  }
  EXPECT_EQ(Different, 0u) << "pixels of the TX410's screen unlike the neighbour's at (" << Left << ", "
                           << Top << ")";
  // Around the centred area the neighbour's screen is black.
  EXPECT_EQ(CountInRows(S.Neighbour, 0, Top, [](uint32_t P) { return !IsBlack(P); }), 0u);
}

// The card runs without the VGA decodes, which the VGA holds.
TEST(BesideStandardVga, BothScreensShowTheSameConsole) {
  ExpectTheSameConsoleOnBoth("std");
}

TEST(BesideBochsDisplay, BothScreensShowTheSameConsole) {
  ExpectTheSameConsoleOnBoth("bochs");
}

}  // namespace
