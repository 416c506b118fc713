// Programming display channel 0 for one timing; its control word and colour look-up table
// are computed alone, so that the compiler can check them.
#pragma once

#include "Tav410Pll.h"
#include "Tav410Private.h"
#include "Tav410Timings.h"

VOID Tav410ProgramDisplayChannel(TAV410_PRIVATE_DATA *Private, const TAV410_VIDEO_TIMING *Timing,
                                 UINT32 BitsPerPixel, UINT32 Stride, const TAV410_PLL_SETTING *Setting);

namespace tav410 {

constexpr UINT32 PixelFormatCode(UINT32 BitsPerPixel) {
  return BitsPerPixel == 8 ? 0 : BitsPerPixel == 16 ? 1 : 2;
}

constexpr UINT32 DisplayControlWord(const TAV410_VIDEO_TIMING &Timing, UINT32 BitsPerPixel) {
  return DC0_CONTROL::PixelFormat::Put(PixelFormatCode(BitsPerPixel)) | DC0_CONTROL::Bit2::Put(1) |
         DC0_CONTROL::Bit8::Put(1) | DC0_CONTROL::HsyncPolarity::Put(Timing.HorizontalSyncPolarity != 0) |
         DC0_CONTROL::VsyncPolarity::Put(Timing.VerticalSyncPolarity != 0) |
         DC0_CONTROL::PixelClockPolarity::Put(Timing.PixelClockPolarity != 0);
}

constexpr UINT32 PaletteColour(UINT32 Red, UINT32 Green, UINT32 Blue) {
  return DC0_PALETTE::Red::Put(Red) | DC0_PALETTE::Green::Put(Green) | DC0_PALETTE::Blue::Put(Blue);
}

// At 8 bits per pixel: a 6 x 6 x 6 colour cube in steps of 51, blue fastest, then 40 greys;
// at any other depth: a grey ramp through all 256 levels.
constexpr UINT32 PALETTE_CUBE_SIDE = 6;
constexpr UINT32 PALETTE_CUBE_STEP = 51;
constexpr UINT32 PALETTE_CUBE_ENTRIES = PALETTE_CUBE_SIDE * PALETTE_CUBE_SIDE * PALETTE_CUBE_SIDE;

constexpr UINT32 PaletteEntry(UINT32 BitsPerPixel, UINT32 Index) {
  if (BitsPerPixel != 8) {
    return PaletteColour(Index, Index, Index);
  }
  if (Index < PALETTE_CUBE_ENTRIES) {
    return PaletteColour(PALETTE_CUBE_STEP * (Index / 36), PALETTE_CUBE_STEP * (Index / 6 % 6),
                         PALETTE_CUBE_STEP * (Index % 6));
  }
  const UINT32 Grey = (654 * (Index - PALETTE_CUBE_ENTRIES) + 51) / 100;
  return PaletteColour(Grey, Grey, Grey);
}

}  // namespace tav410

static_assert(tav410::PaletteEntry(8, 1) == 0x000033 && tav410::PaletteEntry(8, 6) == 0x003300 &&
                  tav410::PaletteEntry(8, 36) == 0x330000 && tav410::PaletteEntry(8, 215) == 0xFFFFFF,
              "the colour cube's corners");
static_assert(tav410::PaletteEntry(8, 216) == 0x000000 && tav410::PaletteEntry(8, 217) == 0x070707 &&
                  tav410::PaletteEntry(8, 255) == 0xFFFFFF,
              "the grey ramp's ends");
