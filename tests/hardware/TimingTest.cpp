// Timing lookup by width, height and refresh rate, 0xFFFFFFFF matching any value.
#include <gtest/gtest.h>

#include "Tav410Timings.h"

namespace {

constexpr UINT32 Any = 0xFFFFFFFF;
constexpr int None = -1;

struct LookupCase {
  UINT32 Width;
  UINT32 Height;
  UINT32 RefreshRate;
  int Row;
};

const LookupCase kCases[] = {
    {640, 480, 60, 0},      {800, 600, 60, 1},     {1024, 768, 60, 3},  // not row 2, which is 1024 x 600
    {1280, 1024, 60, 5},    {1280, 1024, Any, 5},                       // the first of three 1280 x 1024 rows
    {1280, Any, Any, 4},                                                // 1280 x 720 comes first
    {Any, Any, Any, 0},     {1280, 1024, 75, 6},   {1280, 1024, 85, 7},
    {1280, 1024, 70, None}, {1920, 1080, 60, 8},   {Any, 600, Any, 1},
    {Any, Any, 85, 7},      {0, 0, 0, None},  // the terminator's keys are never examined
    {1920, 1080, Any, 8},   {1366, 768, 60, None},
};

TEST(TimingLookup, FindsTheFirstRowMatchingEveryKey) {
  for (const LookupCase &Case : kCases) {
    SCOPED_TRACE(testing::Message() << Case.Width << " x " << Case.Height << " @ " << Case.RefreshRate);
    const TAV410_VIDEO_TIMING *Found = Tav410FindTiming(Case.Width, Case.Height, Case.RefreshRate);
    if (Case.Row == None) {
      EXPECT_EQ(Found, nullptr);
    } else {
      EXPECT_EQ(Found, &mTav410VideoTimings[Case.Row]);
    }
  }
}

}  // namespace
