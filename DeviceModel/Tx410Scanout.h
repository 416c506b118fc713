// What a monitor on the TX410 would show: the picture display channel 0 scans out of BAR 0,
// decoded from the channel's registers alone, and the video mode the HDMI sink receives,
// decoded from the HDMI core's timing registers and the synthesizer word. Nothing here asks
// the driver what it meant to program, so a wrong register shows as a wrong picture.
#pragma once

#include "Uefi/UefiBaseType.h"

namespace tx410 {

// The device state the decoder reads. Both readers must be free of side effects (the device
// model's vertical-sync bit must not advance because the decoder looked).
struct ScanoutSource {
  const void *Context;
  UINT32 (*PeekRegister)(const void *Context, UINT64 Offset);  // BAR 1, 32-bit
  UINT8 (*PeekHdmiRegister)(const void *Context, UINT8 Index);
  const UINT8 *FrameBuffer;  // BAR 0
  UINT64 FrameBufferSize;
};

// DC0_CONTROL bits 1-0.
enum class ScanoutFormat : UINT32 {
  Indexed8 = 0,  // through the 256-entry palette
  Rgb565 = 1,
  Bgrx8888 = 2,
  Reserved = 3,  // no picture
};

struct ScanoutGeometry {
  BOOLEAN ChannelOn;  // power ramp fully up and the channel not blanked
  UINT32 Width;       // DC0_HTOTAL active pixels
  UINT32 Height;      // DC0_VTOTAL active lines
  UINT32 PitchBytes;  // DC0_STRIDE
  ScanoutFormat Format;
  UINT32 BytesPerPixel;  // 0 for the reserved format
};

ScanoutGeometry DecodeScanoutGeometry(const ScanoutSource &Source);

// Fills Pixels, Geometry.Width x Geometry.Height of them row after row, as 0x00RRGGBB.
// Pixels whose bytes lie beyond BAR 0 read as black; so does everything while the channel is
// off or the format is reserved. Returns FALSE, with Pixels untouched, when PixelCount is too
// small for the geometry.
BOOLEAN ScanOut(const ScanoutSource &Source, const ScanoutGeometry &Geometry, UINT32 *Pixels,
                UINT64 PixelCount);

// The video mode on the HDMI link as a sink would measure it.
struct SinkMode {
  UINT32 HorizontalActive;
  UINT32 HorizontalTotal;
  UINT32 HorizontalSyncStart;
  UINT32 HorizontalSyncWidth;
  UINT32 HorizontalSyncPolarity;  // the timing table's flag: 0 or 1
  UINT32 VerticalActive;
  UINT32 VerticalTotal;
  UINT32 VerticalSyncStart;
  UINT32 VerticalSyncWidth;
  UINT32 VerticalSyncPolarity;
  UINT32 PixelClockHz;    // synthesizer output from the 12 MHz reference, truncated to Hz
  UINT32 RefreshMilliHz;  // PixelClockHz / (HorizontalTotal x VerticalTotal), in 1/1000 Hz
  BOOLEAN Valid;          // totals nonzero and larger than the active sizes
};

constexpr UINT32 SYNTHESIZER_REFERENCE_HZ = 12000000;

// The synthesizer's output for a PLL_CONTROL word, in Hz (truncated).
UINT32 SynthesizerOutputHz(UINT32 PllControlWord);
// The same output in 1/1000 Hz, rounded to the nearest.
UINT64 SynthesizerOutputMilliHz(UINT32 PllControlWord);

SinkMode DecodeSinkMode(const ScanoutSource &Source);

}  // namespace tx410
