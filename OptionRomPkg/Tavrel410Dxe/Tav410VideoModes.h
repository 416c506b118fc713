// The four GOP modes; the row index is the GOP mode number.
#pragma once

#include "Tav410Private.h"

inline constexpr TAV410_VIDEO_MODE mTav410VideoModes[TAV410_MODE_COUNT] = {
    {640, 480, 32, 60},
    {800, 600, 32, 60},
    {1024, 768, 32, 60},
    {1280, 1024, 32, 60},
};

// Lines start on 16-pixel boundaries.
constexpr UINT32 Tav410PixelsPerScanLine(UINT32 HorizontalResolution) {
  return (HorizontalResolution + 15) & 0xFFFFFFF0;
}

// Bytes of one whole frame of a mode: the size of the mode's frame buffer and scratch buffer.
constexpr UINT32 Tav410FrameBytes(const TAV410_MODE_DATA &Mode) {
  return Tav410PixelsPerScanLine(Mode.HorizontalResolution) * (Mode.ColorDepth / 8) * Mode.VerticalResolution;
}

static_assert(Tav410FrameBytes({0, 640, 480, 32, 60}) == 1228800, "mode 0 frame");
static_assert(Tav410FrameBytes({3, 1280, 1024, 32, 60}) == 5242880, "mode 3 frame");
static_assert(Tav410PixelsPerScanLine(1366) == 1376, "odd widths round up to 16 pixels");
