// The fixed display timings the driver knows, and their lookup by width, height and rate.
#pragma once

#include "Uefi/UefiBaseType.h"

struct TAV410_VIDEO_TIMING {
  UINT32 HorizontalTotal;
  UINT32 HorizontalActive;
  UINT32 HorizontalSyncStart;
  UINT32 HorizontalSyncWidth;
  UINT32 HorizontalSyncPolarity;
  UINT32 VerticalTotal;
  UINT32 VerticalActive;
  UINT32 VerticalSyncStart;
  UINT32 VerticalSyncWidth;
  UINT32 VerticalSyncPolarity;
  UINT32 PixelClock;
  UINT32 HorizontalFrequency;
  UINT32 RefreshRate;
  UINT32 PixelClockPolarity;
};
static_assert(sizeof(TAV410_VIDEO_TIMING) == 56, "fourteen UINT32 fields");

// The first row that matches all three keys, or NULL.
const TAV410_VIDEO_TIMING *Tav410FindTiming(UINT32 Width, UINT32 Height, UINT32 RefreshRate);

// Matches every row for its key.
constexpr UINT32 TAV410_TIMING_ANY = 0xFFFFFFFF;

// Nine timings and a terminating row whose PixelClock is 0.
inline constexpr TAV410_VIDEO_TIMING mTav410VideoTimings[] = {
    // HTotal HActive HSyncStart HSyncWidth HPol VTotal VActive VSyncStart VSyncWidth VPol
    //   PixelClock HFrequency Refresh PixelClockPol
    {800, 640, 656, 96, 1, 525, 480, 490, 2, 1, 25175000, 31469, 60, 1},
    {1056, 800, 840, 128, 0, 628, 600, 601, 4, 0, 40000000, 37879, 60, 1},
    {1313, 1024, 1064, 104, 0, 622, 600, 601, 3, 0, 49000000, 37319, 60, 1},
    {1344, 1024, 1048, 136, 1, 806, 768, 771, 6, 1, 65000000, 48363, 60, 1},
    {1664, 1280, 1336, 136, 0, 746, 720, 721, 3, 0, 74481000, 44760, 60, 1},
    {1688, 1280, 1328, 112, 0, 1066, 1024, 1025, 3, 0, 108000000, 63981, 60, 1},
    {1688, 1280, 1296, 144, 0, 1066, 1024, 1025, 3, 0, 135000000, 79976, 75, 1},
    {1728, 1280, 1344, 160, 0, 1072, 1024, 1025, 3, 0, 157500000, 91146, 85, 1},
    {2200, 1920, 2008, 44, 1, 1125, 1080, 1081, 3, 0, 148500000, 67500, 60, 1},
    {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1},
};
constexpr UINT16 TAV410_TIMING_COUNT = sizeof(mTav410VideoTimings) / sizeof(mTav410VideoTimings[0]) - 1;

// The first row, in table order, that matches all three keys; NULL when none does. The end
// test comes first, so the terminating row never matches.
constexpr const TAV410_VIDEO_TIMING *Tav410LookupTiming(UINT32 Width, UINT32 Height, UINT32 RefreshRate) {
  for (UINT16 Row = 0;; Row++) {
    const TAV410_VIDEO_TIMING &Timing = mTav410VideoTimings[Row];
    if (Timing.PixelClock == 0) {
      return nullptr;
    }
    if (Width != TAV410_TIMING_ANY && Width != Timing.HorizontalActive) {
      continue;
    }
    if (Height != TAV410_TIMING_ANY && Height != Timing.VerticalActive) {
      continue;
    }
    if (RefreshRate == TAV410_TIMING_ANY || RefreshRate == Timing.RefreshRate) {
      return &Timing;
    }
  }
}

namespace tav410 {

// What every timing must keep for the display channel and the HDMI transmitter to take it.
constexpr bool TimingIsWellFormed(const TAV410_VIDEO_TIMING &T) {
  // Sync starts lie inside the blanking.
  if (!(T.HorizontalActive < T.HorizontalSyncStart && T.HorizontalSyncStart < T.HorizontalTotal)) {
    return false;
  }
  if (!(T.VerticalActive < T.VerticalSyncStart && T.VerticalSyncStart < T.VerticalTotal)) {
    return false;
  }
  // The display channel's field widths.
  if (T.HorizontalTotal > 8192 || T.HorizontalSyncStart > 8192 || T.HorizontalActive > 4096 ||
      T.VerticalTotal > 4096 || T.VerticalActive > 4096 || T.VerticalSyncStart > 4096 ||
      T.HorizontalSyncWidth > 1023 || T.VerticalSyncWidth > 63) {
    return false;
  }
  if (T.HorizontalSyncPolarity > 1 || T.VerticalSyncPolarity > 1 || T.PixelClockPolarity != 1) {
    return false;
  }
  // The line rate, rounded to the nearest hertz.
  UINT32 LineRate = (T.PixelClock + T.HorizontalTotal / 2) / T.HorizontalTotal;
  if (LineRate != T.HorizontalFrequency) {
    return false;
  }
  // The exact frame rate, in millihertz, lies near the nominal one: 59.94 to 60.32 Hz for the
  // 60 Hz rows, within 0.05 Hz for the others.
  UINT64 FrameRateMilli = (UINT64)T.PixelClock * 1000 / ((UINT64)T.HorizontalTotal * (UINT64)T.VerticalTotal);
  if (T.RefreshRate == 60) {
    return FrameRateMilli >= 59940 && FrameRateMilli <= 60320;
  }
  return FrameRateMilli + 50 >= T.RefreshRate * 1000ull && FrameRateMilli <= T.RefreshRate * 1000ull + 50;
}

constexpr bool TimingTableIsWellFormed() {
  for (UINT16 Row = 0; Row < TAV410_TIMING_COUNT; Row++) {
    if (!TimingIsWellFormed(mTav410VideoTimings[Row])) {
      return false;
    }
  }
  return mTav410VideoTimings[TAV410_TIMING_COUNT].PixelClock == 0;
}

}  // namespace tav410

static_assert(TAV410_TIMING_COUNT == 9, "nine timings before the terminator");
static_assert(tav410::TimingTableIsWellFormed(), "every timing keeps the table's invariants");
// The four GOP modes reach the rows that the display channel is programmed from.
static_assert(Tav410LookupTiming(640, 480, 60) == &mTav410VideoTimings[0], "mode 0");
static_assert(Tav410LookupTiming(800, 600, 60) == &mTav410VideoTimings[1], "mode 1");
static_assert(Tav410LookupTiming(1024, 768, 60) == &mTav410VideoTimings[3], "mode 2");
static_assert(Tav410LookupTiming(1280, 1024, 60) == &mTav410VideoTimings[5], "mode 3");
