#include "SynthesizerText.h"

#include <cstdio>

#include "Tav410Host.h"
#include "Tx410Scanout.h"

namespace tav410tool {

namespace {

using tx410::PLL_CONTROL;

// Milli-units with their sign: "+0.000", "-12.207".
std::string SignedMilli(int64_t Milli) {
  const uint64_t Magnitude = Milli < 0 ? (uint64_t)-Milli : (uint64_t)Milli;
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%c%llu.%03llu", Milli < 0 ? '-' : '+',
                (unsigned long long)(Magnitude / 1000), (unsigned long long)(Magnitude % 1000));
  return Text;
}

}  // namespace

std::string DescribePllWord(uint32_t Word) {
  const uint32_t M = PLL_CONTROL::Multiplier::Get(Word);
  const uint32_t F = PLL_CONTROL::Fraction::Get(Word);
  const uint32_t N = PLL_CONTROL::PostDivider::Get(Word);
  // The search's own reckoning of the clock, applied to the word's fields.
  const uint64_t SearchHz =
      (uint64_t)tav410::PllOutputKhz(tav410::PLL_REFERENCE_12MHZ / 1000, M, F, 2u << N) * 1000;
  const uint64_t ExactMilliHz = tx410::SynthesizerOutputMilliHz(Word);
  char Text[200];
  std::snprintf(Text, sizeof(Text),
                "M %u, F %u, n %u, band %u, word 0x%08X, search %llu Hz, exact %llu.%03llu Hz", M, F, N,
                (uint32_t)PLL_CONTROL::MultiplierBand::Get(Word), Word, (unsigned long long)SearchHz,
                (unsigned long long)(ExactMilliHz / 1000), (unsigned long long)(ExactMilliHz % 1000));
  return Text;
}

std::string DescribePllError(uint32_t Word, uint32_t RequestHz) {
  const int64_t ErrorMilliHz = (int64_t)tx410::SynthesizerOutputMilliHz(Word) - (int64_t)RequestHz * 1000;
  std::string Text = "error " + SignedMilli(ErrorMilliHz) + " Hz";
  if (RequestHz != 0) {
    // ppm in thousandths: error (mHz) x 10^6 / request (mHz), rounded half away from zero.
    const int64_t Scaled = ErrorMilliHz * 1000000;
    const int64_t Half = (int64_t)RequestHz / 2;
    Text += " (" + SignedMilli((Scaled + (Scaled < 0 ? -Half : Half)) / (int64_t)RequestHz) + " ppm)";
  }
  return Text;
}

PllRange SearchableClockRange() {
  using namespace tav410;
  const uint32_t R = PLL_REFERENCE_12MHZ / 1000;
  const uint32_t LargestDivider = 2u << (PLL_POST_DIVIDER_COUNT - 1);
  // Lowest: the smallest kHz target that the largest divider lifts to the lowest multiplier.
  const uint32_t LowestKhz = (PLL_MULTIPLIER_MIN * R + LargestDivider - 1) / LargestDivider;
  // Highest: the largest kHz target whose multiplier with divider 2 stays below the highest
  // plus one; the Hz below the next kHz truncate to it.
  const uint32_t HighestKhz = ((PLL_MULTIPLIER_MAX + 1) * R - 1) / 2;
  return {LowestKhz * 1000, HighestKhz * 1000 + 999};
}

}  // namespace tav410tool
