// Pixel-clock synthesizer search against the worked settings from the 12 MHz reference.
#include <gtest/gtest.h>

#include "Tav410Pll.h"

namespace {

struct PllCase {
  UINT32 PixelClock;
  UINT32 Multiplier;
  UINT32 Fraction;
  UINT32 PostDivider;
  UINT32 MultiplierBand;
  UINT32 Result;
  UINT32 Word;
};

// The nine table clocks (1 kHz short for the first five), the ties at 84 and 168 MHz that
// the smaller divider wins, both ends of the range and the clocks just outside it.
const PllCase kCases[] = {
    {25175000, 33, 18568, 3, 0, 25174000, 0x08E19110},
    {40000000, 53, 10922, 3, 3, 39999000, 0x0EF55554},
    {49000000, 32, 21845, 2, 0, 48999000, 0x08A0AAAA},
    {65000000, 43, 10922, 2, 2, 64999000, 0x0CAB5554},
    {74481000, 49, 21430, 2, 3, 74480000, 0x0EB1A76C},
    {108000000, 36, 0, 1, 1, 108000000, 0x0A640000},
    {135000000, 45, 0, 1, 2, 135000000, 0x0C6D0000},
    {157500000, 52, 16384, 1, 3, 157500000, 0x0E748000},
    {148500000, 49, 16384, 1, 3, 148500000, 0x0E718000},
    {84000000, 28, 0, 1, 0, 84000000, 0x085C0000},
    {168000000, 28, 0, 0, 0, 168000000, 0x081C0000},
    {5250000, 28, 0, 5, 0, 5250000, 0x095C0000},
    {341999000, 56, 32762, 0, 3, 341998000, 0x0E38FFF4},
    {5249999, 0, 0, 0, 0, 0, 0x08000000},
    {342000000, 0, 0, 0, 0, 0, 0x08000000},
    {0, 0, 0, 0, 0, 0, 0x08000000},
    {4294967295u, 0, 0, 0, 0, 0, 0x08000000},
    // Truncated to whole kilohertz first.
    {25175999, 33, 18568, 3, 0, 25174000, 0x08E19110},
};

TEST(PixelClockSearch, FindsTheWorkedSettingsFromTwelveMegahertz) {
  for (const PllCase &Case : kCases) {
    SCOPED_TRACE(Case.PixelClock);
    // Stale outputs must not leak into a search that finds nothing.
    TAV410_PLL_SETTING Setting = {12000000, 99, 99, 99, 99};
    EXPECT_EQ(Tav410ComputePll(Case.PixelClock, &Setting), Case.Result);
    EXPECT_EQ(Setting.Multiplier, Case.Multiplier);
    EXPECT_EQ(Setting.Fraction, Case.Fraction);
    EXPECT_EQ(Setting.PostDivider, Case.PostDivider);
    EXPECT_EQ(Setting.MultiplierBand, Case.MultiplierBand);
    EXPECT_EQ(Setting.ReferenceClock, 12000000u);
    EXPECT_EQ(tav410::PllControlWord(Setting), Case.Word);
  }
}

// Each field is masked to its width before it is placed; bit 27 is always set, bit 0 never.
TEST(PixelClockSearch, ControlWordMasksEachField) {
  const struct {
    TAV410_PLL_SETTING Setting;
    UINT32 Word;
  } Cases[] = {
      {{12000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 0x0FFFFFFE},
      {{12000000, 0x40, 0x8000, 0x8, 0x4}, 0x08000000},  // one past each field's width
      {{12000000, 0x3F, 0x7FFF, 0x7, 0x3}, 0x0FFFFFFE},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(tav410::PllControlWord(Case.Setting), Case.Word);
  }
}

TEST(PixelClockSearch, ReferenceIsRoundedDownToWholeKilohertz) {
  TAV410_PLL_SETTING Setting = {12000999, 0, 0, 0, 0};
  EXPECT_EQ(Tav410ComputePll(108000000, &Setting), 108000000u);
  EXPECT_EQ(Setting.ReferenceClock, 12000000u);
}

// Only visible with a reference that reaches 1 GHz: at 48 MHz, 2 GHz and 4.29 GHz are
// searched as 1 GHz (M = 41, F = 21845 at D = 2) instead of finding nothing.
TEST(PixelClockSearch, TargetsAboveOneGigahertzAreClamped) {
  for (UINT32 PixelClock : {1000000000u, 2000000000u, 4294967295u}) {
    SCOPED_TRACE(PixelClock);
    TAV410_PLL_SETTING Setting = {48000000, 0, 0, 0, 0};
    EXPECT_EQ(Tav410ComputePll(PixelClock, &Setting), 999999000u);
    EXPECT_EQ(Setting.Multiplier, 41u);
    EXPECT_EQ(Setting.Fraction, 21845u);
    EXPECT_EQ(Setting.PostDivider, 0u);
    EXPECT_EQ(Setting.MultiplierBand, 1u);
  }
}

TEST(PixelClockSearch, ReferenceBelowOneKilohertzHasNoSetting) {
  for (UINT32 Reference : {0u, 999u}) {
    SCOPED_TRACE(Reference);
    TAV410_PLL_SETTING Setting = {Reference, 7, 7, 7, 7};
    EXPECT_EQ(Tav410ComputePll(25175000, &Setting), 0u);
    EXPECT_EQ(tav410::PllControlWord(Setting), 0x08000000u);
  }
}

}  // namespace
