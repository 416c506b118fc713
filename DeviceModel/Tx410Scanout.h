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

// The bytes a pixel of Format takes in the frame buffer; 0 for the reserved format.
UINT32 ScanoutBytesPerPixel(ScanoutFormat Format);

ScanoutGeometry DecodeScanoutGeometry(const ScanoutSource &Source);

// Fills Pixels, Geometry.Width x Geometry.Height of them row after row, as 0x00RRGGBB.
// Pixels whose bytes lie beyond BAR 0 read as black; so does everything while the channel is
// off or the format is reserved. Returns FALSE, with Pixels untouched, when PixelCount is too
// small for the geometry.
BOOLEAN ScanOut(const ScanoutSource &Source, const ScanoutGeometry &Geometry, UINT32 *Pixels,
                UINT64 PixelCount);

// The same for the band of LineCount lines from FirstLine: Geometry.Width pixels per line,
// line after line. Returns FALSE, with Pixels untouched, when the band reaches past
// Geometry.Height or PixelCount is too small for it.
BOOLEAN ScanOutLines(const ScanoutSource &Source, const ScanoutGeometry &Geometry, UINT32 FirstLine,
                     UINT32 LineCount, UINT32 *Pixels, UINT64 PixelCount);

// The bytes of BAR 0 that line Line of the picture is fetched from, clipped to the BAR; Length
// is 0 when none of them lies inside it (or the channel shows nothing).
struct FrameBufferSpan {
  UINT64 Offset;
  UINT64 Length;
};
FrameBufferSpan ScanoutLineSpan(const ScanoutSource &Source, const ScanoutGeometry &Geometry, UINT32 Line);

// Whether the picture is decoded from the BAR 1 register at Offset (the channel's control,
// pitch, size and palette): a write there can change every line.
BOOLEAN ScanoutReadsRegister(UINT64 Offset);

// Display channel 0's frame timing: the totals, the vertical sync pulse and the pixel clock.
struct ChannelTiming {
  UINT32 HorizontalTotal;    // pixels per line
  UINT32 VerticalTotal;      // lines per frame
  UINT32 VerticalSyncStart;  // first line of the pulse, counted from the first active line
  UINT32 VerticalSyncWidth;  // lines
  UINT32 PixelClockHz;
  BOOLEAN Valid;  // a pixel clock and both totals above one: the channel has a frame rate
};
ChannelTiming DecodeChannelTiming(UINT32 PllControl, UINT32 HTotal, UINT32 VTotal, UINT32 VSync);
// Frames per 1000 s; 0 without a valid timing.
UINT32 FrameRateMilliHz(const ChannelTiming &Timing);
// Whether the vertical sync pulse is on at Nanoseconds of a clock whose frames start at 0.
BOOLEAN InVerticalSync(const ChannelTiming &Timing, UINT64 Nanoseconds);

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
