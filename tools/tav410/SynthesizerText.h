// How the tool shows a pixel-clock synthesizer setting, in `pll` and in `run` alike. Two
// clocks belong to one PLL_CONTROL word: "search" is what the driver's search reckons (whole
// kHz, truncated), "exact" what the word makes from the 12 MHz reference.
#pragma once

#include <cstdint>
#include <string>

namespace tav410tool {

// "M 33, F 18568, n 3, band 0, word 0x08E19110, search 25174000 Hz, exact 25174987.793 Hz"
std::string DescribePllWord(uint32_t Word);

// The exact clock against the clock asked for: "error -12.207 Hz (-0.485 ppm)".
std::string DescribePllError(uint32_t Word, uint32_t RequestHz);

// The clocks the search finds a setting for from the 12 MHz reference, from its limits
// (multiplier, dividers and kHz truncation).
struct PllRange {
  uint32_t LowestHz;
  uint32_t HighestHz;
};
PllRange SearchableClockRange();

}  // namespace tav410tool
