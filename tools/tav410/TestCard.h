// The test card: colour bars, a grey gradient, the mode's name in the built-in font and a
// one-pixel border, drawn only through GOP Blt. The text is drawn a few lines low and moved
// into place with a video-to-video scroll, so the card also shows that the scroll works.
#pragma once

#include <cstdint>
#include <string>

#include "Protocol/GraphicsOutput.h"

namespace tav410tool {

constexpr uint32_t kBarColours[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                     0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
constexpr uint32_t kBorderColour = 0xFF8000;
constexpr uint32_t kTextColour = 0xFFFFFF;
constexpr uint32_t kTextBackground = 0x000000;
constexpr uint32_t kTextScale = 2;
constexpr uint32_t kScrollLines = 8;

// Where each element lies on a Width x Height card. Bars and gradient span the full width;
// the border is drawn over their outermost pixels.
struct TestCardLayout {
  uint32_t Width, Height;
  uint32_t BarsBottom;      // bars: rows [0, BarsBottom); bar i: columns [BarLeft(i), BarLeft(i + 1))
  uint32_t GradientBottom;  // gradient: rows [BarsBottom, GradientBottom)
  uint32_t TextX, TextY;    // top-left of the first glyph, rows [GradientBottom, Height) are the text band
  uint32_t BarLeft(uint32_t I) const { return I * Width / 8; }
  uint32_t GradientGrey(uint32_t X) const { return X * 255 / (Width - 1); }
};

TestCardLayout LayoutTestCard(uint32_t Width, uint32_t Height, const std::string &Title);

// The card's title for a mode, e.g. "MODE 0: 640 x 480 @ 60 HZ".
std::string TestCardTitle(uint32_t ModeNumber, uint32_t Width, uint32_t Height, uint32_t RefreshRate);

// Draws the card over the current mode of Gop. Returns the first Blt status that is an error.
EFI_STATUS DrawTestCard(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, const std::string &Title);

}  // namespace tav410tool
