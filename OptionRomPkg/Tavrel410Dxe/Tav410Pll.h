// The fractional pixel-clock synthesizer: the search for its parameters and its register word.
//   output = Reference x (Multiplier + Fraction / 32768) / 2^(PostDivider + 1)
#pragma once

#include "Tx410Registers.h"

struct TAV410_PLL_SETTING {
  UINT32 ReferenceClock;
  UINT32 Multiplier;
  UINT32 Fraction;
  UINT32 PostDivider;
  UINT32 MultiplierBand;
};

// Fills Setting for PixelClock from its ReferenceClock; the achieved clock in Hz, 0 for none.
UINT32 Tav410ComputePll(UINT32 PixelClock, TAV410_PLL_SETTING *Setting);

namespace tav410 {

using tx410::PLL_CONTROL;

constexpr UINT32 PLL_MULTIPLIER_MIN = 28;
constexpr UINT32 PLL_MULTIPLIER_MAX = 56;
constexpr UINT32 PLL_FRACTION_ONE = 32768;    // the fraction's unit is 1/32768
constexpr UINT32 PLL_POST_DIVIDER_COUNT = 6;  // output dividers 2, 4, ..., 64
constexpr UINT32 PLL_TARGET_MAX_KHZ = 1000000;
constexpr UINT32 PLL_REFERENCE_12MHZ = 12000000;

// The band code of a multiplier; 0 also for "no setting" (multiplier 0).
constexpr UINT32 PllMultiplierBand(UINT32 Multiplier) {
  if (Multiplier >= 28 && Multiplier <= 34) return 0;
  if (Multiplier >= 35 && Multiplier <= 41) return 1;
  if (Multiplier >= 42 && Multiplier <= 48) return 2;
  if (Multiplier >= 49 && Multiplier <= 56) return 3;
  return 0;
}

// The clock in kHz that reference R (kHz), multiplier M, fraction F and divider D make. The
// fractional part is truncated before the sum is divided. Products are taken in 64 bits so
// that references above 131 MHz do not wrap; below that the result is the same as in 32.
constexpr UINT32 PllOutputKhz(UINT32 R, UINT32 M, UINT32 F, UINT32 D) {
  return (UINT32)(((UINT64)R * M + (UINT64)R * F / PLL_FRACTION_ONE) / D);
}

// Fills Setting's four outputs for PixelClock (Hz) from its ReferenceClock and returns the
// clock achieved in Hz, a multiple of 1000, or 0 when no setting exists. The smallest error
// wins; among equal errors, the smallest divider. A reference below 1 kHz has no setting.
constexpr UINT32 SearchPll(UINT32 PixelClock, TAV410_PLL_SETTING &Setting) {
  Setting.Multiplier = 0;
  Setting.Fraction = 0;
  Setting.PostDivider = 0;
  Setting.MultiplierBand = 0;
  const UINT32 R = Setting.ReferenceClock / 1000;
  UINT32 T = PixelClock / 1000;
  if (T > PLL_TARGET_MAX_KHZ) {
    T = PLL_TARGET_MAX_KHZ;
  }
  UINT32 BestError = 0xFFFFFFFF;
  for (UINT32 N = 0; R != 0 && N < PLL_POST_DIVIDER_COUNT; N++) {
    const UINT32 D = 2u << N;
    const UINT32 M = (D * T) / R;
    if (M < PLL_MULTIPLIER_MIN || M > PLL_MULTIPLIER_MAX) {
      continue;
    }
    const UINT32 F = (UINT32)(((UINT64)(D * T) - (UINT64)R * M) * PLL_FRACTION_ONE / R);
    if (F >= PLL_FRACTION_ONE) {
      continue;
    }
    const UINT32 A = PllOutputKhz(R, M, F, D);
    const UINT32 E = (A < T) ? T - A : A - T;
    if (E < BestError) {
      BestError = E;
      Setting.Multiplier = M;
      Setting.Fraction = F;
      Setting.PostDivider = N;
    }
  }
  Setting.MultiplierBand = PllMultiplierBand(Setting.Multiplier);
  Setting.ReferenceClock = R * 1000;
  return PllOutputKhz(R, Setting.Multiplier, Setting.Fraction, 2u << Setting.PostDivider) * 1000;
}

// The PLL_CONTROL word of a setting; also the layout of the two bring-up synthesizer words.
constexpr UINT32 PllControlWord(const TAV410_PLL_SETTING &Setting) {
  return PLL_CONTROL::AlwaysOne::Put(1) | PLL_CONTROL::MultiplierBand::Put(Setting.MultiplierBand) |
         PLL_CONTROL::PostDivider::Put(Setting.PostDivider) |
         PLL_CONTROL::Multiplier::Put(Setting.Multiplier) | PLL_CONTROL::Fraction::Put(Setting.Fraction);
}

// The word the search finds for PixelClock from the 12 MHz reference.
constexpr UINT32 PllControlWordFor(UINT32 PixelClock) {
  TAV410_PLL_SETTING Setting = {PLL_REFERENCE_12MHZ, 0, 0, 0, 0};
  SearchPll(PixelClock, Setting);
  return PllControlWord(Setting);
}

}  // namespace tav410

// The nine clocks of the timing table.
static_assert(tav410::PllControlWordFor(25175000) == 0x08E19110, "640 x 480");
static_assert(tav410::PllControlWordFor(40000000) == 0x0EF55554, "800 x 600");
static_assert(tav410::PllControlWordFor(49000000) == 0x08A0AAAA, "1024 x 600");
static_assert(tav410::PllControlWordFor(65000000) == 0x0CAB5554, "1024 x 768");
static_assert(tav410::PllControlWordFor(74481000) == 0x0EB1A76C, "1280 x 720");
static_assert(tav410::PllControlWordFor(108000000) == 0x0A640000, "1280 x 1024 at 60 Hz");
static_assert(tav410::PllControlWordFor(135000000) == 0x0C6D0000, "1280 x 1024 at 75 Hz");
static_assert(tav410::PllControlWordFor(157500000) == 0x0E748000, "1280 x 1024 at 85 Hz");
static_assert(tav410::PllControlWordFor(148500000) == 0x0E718000, "1920 x 1080");
static_assert(tav410::PllControlWord(TAV410_PLL_SETTING{}) == 0x08000000, "no setting");
