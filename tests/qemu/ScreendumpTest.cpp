// QEMU's screendump of the TX410's own screen, taken while the shell stalled after the probe
// and the 20 reconnects: the picture the device scanned out, the size of the GOP mode the
// console ended in, with the shell's lines of light grey text at the top of a black screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "FramePicture.h"

namespace {

constexpr uint32_t kGlyphHeight = 19;
// cls, then the shell's five lines: an echo, ver's three, the echo before the screendump.
constexpr uint32_t kShellLines = 5;

bool IsText(uint32_t P) {
  const uint32_t R = P >> 16 & 0xFF, G = P >> 8 & 0xFF, B = P & 0xFF;
  return R > 0x90 && G > 0x90 && B > 0x90;
}
bool IsBlack(uint32_t P) {
  return (P & 0xFFFFFF) == 0;
}

class Screendump : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *Folder = std::getenv("TAV410_QEMU_PICTURES");
    ASSERT_NE(Folder, nullptr) << "TAV410_QEMU_PICTURES names the folder of the qemu_device run";
    const std::string Error = framepicture::ReadPng(std::string(Folder) + "/screen.png", Picture);
    ASSERT_TRUE(Error.empty()) << Error;
    // The GOP mode the console ended in, as the probe reported it.
    std::ifstream ModeFile(std::string(Folder) + "/screen-mode.txt");
    ASSERT_TRUE(ModeFile >> ModeWidth >> ModeHeight) << "no mode in " << Folder << "/screen-mode.txt";
  }
  uint32_t TextPixelsInRows(uint32_t From, uint32_t To) const {
    uint32_t Count = 0;
    for (uint32_t Y = From; Y < To && Y < Picture.Height; Y++) {
      for (uint32_t X = 0; X < Picture.Width; X++) {
        Count += IsText(Picture.At(X, Y));
      }
    }
    return Count;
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
