// The HDMI transmitter: its programming for one timing, and the per-timing values it writes
// (PHY settings by pixel-clock band, the audio clock regeneration for 44.1 kHz).
#pragma once

#include "Tav410Private.h"
#include "Tav410Timings.h"

VOID Tav410HdmiConfigure(TAV410_PRIVATE_DATA *Private, const TAV410_VIDEO_TIMING *Timing);
VOID Tav410HdmiProgramTiming(TAV410_PRIVATE_DATA *Private, const TAV410_VIDEO_TIMING *Timing);
VOID Tav410HdmiProgramAudioClock(TAV410_PRIVATE_DATA *Private, const TAV410_VIDEO_TIMING *Timing);
INT32 Tav410HdmiProgramPhy(TAV410_PRIVATE_DATA *Private, const TAV410_VIDEO_TIMING *Timing);

namespace tav410 {

constexpr UINT32 HDMI_PHY_BAND_COUNT = 6;
constexpr UINT32 HDMI_PHY_ROW_BYTES = 10;
constexpr INT32 HDMI_NO_PHY_BAND = -1;

// A row's bytes go to registers 0x17, 0x56, then 0x57 to 0x5E.
inline constexpr UINT8 mTav410HdmiPhySettings[HDMI_PHY_BAND_COUNT][HDMI_PHY_ROW_BYTES] = {
    //  0x17  0x56  0x57  0x58  0x59  0x5A  0x5B  0x5C  0x5D  0x5E
    {0x22, 0x06, 0x00, 0x40, 0x40, 0x1E, 0x94, 0x2E, 0x30, 0x00},
    {0x22, 0x0A, 0x00, 0x40, 0x40, 0x1E, 0x94, 0x2E, 0x30, 0x00},
    {0x22, 0x0E, 0x00, 0x40, 0x40, 0x1E, 0x92, 0x2E, 0x71, 0x00},
    {0x22, 0x0E, 0x00, 0x40, 0x40, 0x1E, 0x94, 0x2E, 0x72, 0x00},
    {0x22, 0x0E, 0x00, 0x40, 0x40, 0x1E, 0x94, 0x2E, 0x74, 0x00},
    {0x22, 0x0E, 0x00, 0x40, 0x40, 0x1E, 0x95, 0x2E, 0x74, 0x00},
};
static_assert(sizeof(mTav410HdmiPhySettings) == 60, "six rows of ten bytes, one after the other");

// Bands 0 to 4 are 50 MHz wide from 1 Hz up.
constexpr UINT32 HDMI_PHY_BAND_WIDTH = 50000000;
constexpr UINT32 HDMI_4K_PHY_BAND = 5;

constexpr bool IsFourKFrame(const TAV410_VIDEO_TIMING &Timing) {
  return Timing.HorizontalActive >= 3840 && Timing.HorizontalActive <= 5119 &&
         Timing.VerticalActive >= 2160 && Timing.VerticalActive <= 2879;
}

// The PHY band of a timing, or HDMI_NO_PHY_BAND.
constexpr INT32 HdmiPhyBand(const TAV410_VIDEO_TIMING &Timing) {
  if (Timing.PixelClock != 0 && Timing.PixelClock / HDMI_PHY_BAND_WIDTH < HDMI_4K_PHY_BAND) {
    return (INT32)(Timing.PixelClock / HDMI_PHY_BAND_WIDTH);
  }
  return IsFourKFrame(Timing) ? (INT32)HDMI_4K_PHY_BAND : HDMI_NO_PHY_BAND;
}

constexpr UINT32 HdmiAudioN(const TAV410_VIDEO_TIMING &Timing) {
  return IsFourKFrame(Timing) ? 4704 : 6272;
}

// Pixel clock x N / (128 x 44100), the clock in whole kHz, truncating at each step in 32 bits.
constexpr UINT32 HdmiAudioCts(const TAV410_VIDEO_TIMING &Timing) {
  UINT32 Product = Timing.PixelClock / 1000;
  Product = Product * HdmiAudioN(Timing);
  Product = Product / 128;
  Product = Product * 10;
  return Product / 441;
}

// The pixel clock in units of 1.6 MHz, for registers 0x81 and 0x82.
constexpr UINT32 HdmiClockUnits(const TAV410_VIDEO_TIMING &Timing) {
  return Timing.PixelClock / 1600000;
}

}  // namespace tav410
