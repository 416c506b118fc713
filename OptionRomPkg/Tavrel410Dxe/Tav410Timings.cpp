// Display timing lookup.
#include "Tav410Timings.h"

const TAV410_VIDEO_TIMING *Tav410FindTiming(UINT32 Width, UINT32 Height, UINT32 RefreshRate) {
  return Tav410LookupTiming(Width, Height, RefreshRate);
}
