// The picture the probe saved in OVMF: the firmware's graphics console, bound to our GOP,
// drew one line of yellow text on blue at text row 1 of an otherwise cleared screen.
#include <algorithm>

#include "ScreenPixels.h"

namespace {

// The probe's line, "Tavrel TX410: the firmware's graphics console on our GOP".
constexpr uint32_t kLineCharacters = 56;
constexpr uint32_t kGlyphWidth = 8;
constexpr uint32_t kGlyphHeight = 19;

bool IsYellow(uint32_t P) {
  return (P >> 16 & 0xFF) > 0xC0 && (P >> 8 & 0xFF) > 0xC0 && (P & 0xFF) < 0x60;
}
bool IsBlue(uint32_t P) {
  return (P >> 16 & 0xFF) < 0x40 && (P >> 8 & 0xFF) < 0x40 && (P & 0xFF) > 0x60;
}
bool IsBlack(uint32_t P) {
  return (P >> 16 & 0xFF) < 0x10 && (P >> 8 & 0xFF) < 0x10 && (P & 0xFF) < 0x10;
}

class ConsolePicture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(screenpixels::ReadRunPicture("TAV410_QEMU_PICTURES", "console.png", Picture));
  }
  framepicture::Picture Picture;
};

TEST_F(ConsolePicture, TextPixelsLieOnOneLineWhereTheConsoleDrewIt) {
  uint32_t Top = Picture.Height, Bottom = 0, Left = Picture.Width, Right = 0, Yellow = 0, Blue = 0;
  for (uint32_t Y = 0; Y < Picture.Height; Y++) {
    for (uint32_t X = 0; X < Picture.Width; X++) {
      const uint32_t P = Picture.At(X, Y);
      if (IsYellow(P)) {
        Yellow++;
        Top = std::min(Top, Y);
        Bottom = std::max(Bottom, Y);
        Left = std::min(Left, X);
        Right = std::max(Right, X);
      } else if (IsBlue(P)) {
        Blue++;
      }
    }
  }
  ASSERT_GT(Yellow, 500u) << "no text drawn";
  // Row 1 of the text grid, below row 0 and a centring margin of a few lines.
  EXPECT_GE(Top, kGlyphHeight);
  EXPECT_LT(Bottom, 3 * kGlyphHeight + 16);
  EXPECT_LE(Bottom - Top + 1, kGlyphHeight) << "text spans more than one line";
  EXPECT_LT(Left, 2 * kGlyphWidth);
  EXPECT_GT(Right, (kLineCharacters - 2) * kGlyphWidth);
  EXPECT_LT(Right, (kLineCharacters + 2) * kGlyphWidth);
  // The cells behind the glyphs are blue.
  EXPECT_GT(Blue, Yellow);
  EXPECT_LE(Blue + Yellow, kLineCharacters * kGlyphWidth * kGlyphHeight);
}

TEST_F(ConsolePicture, HoldsNoTextButTheLineDrawn) {
  // The console's own grey text (the probe's reports go to it too) has no place in the frame.
  EXPECT_EQ(screenpixels::CountInRows(Picture, 0, Picture.Height, screenpixels::IsText), 0u)
      << "grey or white text beside the line drawn";
}

TEST_F(ConsolePicture, EverythingBelowTheLineIsCleared) {
  ASSERT_GE(Picture.Height, 480u);
  for (uint32_t Y = 4 * kGlyphHeight; Y < Picture.Height; Y++) {
    for (uint32_t X = 0; X < Picture.Width; X++) {
      ASSERT_TRUE(IsBlack(Picture.At(X, Y))) << "pixel (" << X << ", " << Y << ")";
    }
  }
}

}  // namespace
