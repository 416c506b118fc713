// The GOP modes: the table of their resolutions, its size, and the line pitch of a mode. The
// row index is the GOP mode number; the count, GOP's MaxMode and the tools' choices all come
// from the table's size.
#pragma once

#include "Uefi/UefiBaseType.h"

struct TAV410_VIDEO_MODE {
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
  UINT32 ColorDepth;
  UINT32 RefreshRate;
};

inline constexpr TAV410_VIDEO_MODE mTav410VideoModes[] = {
    {640, 480, 32, 60},
    {800, 600, 32, 60},
    {1024, 768, 32, 60},
    {1280, 1024, 32, 60},
};

constexpr UINT32 TAV410_MODE_COUNT = sizeof(mTav410VideoModes) / sizeof(mTav410VideoModes[0]);

// Lines start on 16-pixel boundaries: the pitch GOP publishes and Blt steps by, in pixels.
constexpr UINT32 Tav410PixelsPerScanLine(UINT32 HorizontalResolution) {
  return (HorizontalResolution + 15) & 0xFFFFFFF0;
}

// The same pitch in bytes: what the display channel is programmed with.
constexpr UINT32 Tav410BytesPerScanLine(UINT32 HorizontalResolution, UINT32 ColorDepth) {
  return Tav410PixelsPerScanLine(HorizontalResolution) * (ColorDepth / 8);
}

// Bytes of one whole frame of a mode: the size of the mode's frame buffer and scratch buffer.
constexpr UINT32 Tav410FrameBytes(UINT32 HorizontalResolution, UINT32 VerticalResolution, UINT32 ColorDepth) {
  return Tav410BytesPerScanLine(HorizontalResolution, ColorDepth) * VerticalResolution;
}

static_assert(TAV410_MODE_COUNT == 4, "four GOP modes");
static_assert(Tav410FrameBytes(640, 480, 32) == 1228800, "mode 0 frame");
static_assert(Tav410FrameBytes(1280, 1024, 32) == 5242880, "mode 3 frame");
static_assert(Tav410PixelsPerScanLine(1366) == 1376, "odd widths round up to 16 pixels");
static_assert(Tav410BytesPerScanLine(8, 32) == 64, "a width below 16 pixels is rounded up");
