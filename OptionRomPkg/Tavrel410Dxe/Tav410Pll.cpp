// Pixel-clock synthesizer search.
#include "Tav410Pll.h"

UINT32 Tav410ComputePll(UINT32 PixelClock, TAV410_PLL_SETTING *Setting) {
  return tav410::SearchPll(PixelClock, *Setting);
}
