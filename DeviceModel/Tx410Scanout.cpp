/*
 * Turns register values and frame-buffer bytes into the picture, timing and sink mode they
 * describe. Registers are read through the callbacks in ScanoutSource, pixels straight from its
 * frame-buffer pointer, and no state is kept here between calls. A caller first decodes a
 * geometry, then passes it with the source to the line functions, so a geometry goes stale once
 * its registers change. Channel timing is worked out from register words handed in, while the sink
 * mode is read from the transmitter; both take their pixel clock from the same synthesizer
 * formula.
 */
#include "Tx410Scanout.h"

#include "Tx410Registers.h"

namespace tx410 {

namespace {

UINT32 Peek(const ScanoutSource &Source, UINT64 Offset) {
  return Source.PeekRegister(Source.Context, Offset);
}

// A 16-bit quantity the transmitter keeps in a low and a high register.
template <typename Low, typename High>
UINT32 PeekHdmi16(const ScanoutSource &Source) {
  // The high register supplies bits 8 and up: low 0x98 and high 0x08 give 0x0898, which is 2200.
  return (UINT32)Source.PeekHdmiRegister(Source.Context, Low::Index) |
         ((UINT32)Source.PeekHdmiRegister(Source.Context, High::Index) << 8);
}

UINT32 PeekHdmi8(const ScanoutSource &Source, UINT8 Index) {
  return Source.PeekHdmiRegister(Source.Context, Index);
}

// Widens a colour field to 8 bits. The shifts hold for Bits from 4 to 8; below 4 the right shift
// count would wrap. With 5 bits, 31 becomes 248 | 7 = 255 and 16 becomes 128 | 4 = 132.
UINT32 Expand(UINT32 Value, UINT32 Bits) {
  // Replicates the top bits into the low ones, so full scale stays full scale.
  return (Value << (8 - Bits)) | (Value >> (2 * Bits - 8));
}

// The pixel whose bytes start at Bytes, which the caller has found inside BAR 0.
UINT32 DecodePixel(const ScanoutSource &Source, ScanoutFormat Format, const UINT8 *Bytes) {
  // Each format ends up as 0x00RRGGBB. The fourth byte of Bgrx8888 is dropped, and the Rgb565 word
  // 0xF800 gives 0xFF0000.
  switch (Format) {
    case ScanoutFormat::Bgrx8888:
      return ((UINT32)Bytes[2] << 16) | ((UINT32)Bytes[1] << 8) | Bytes[0];
    case ScanoutFormat::Rgb565: {
      const UINT32 Word = (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8);
      return (Expand((Word >> 11) & 0x1F, 5) << 16) | (Expand((Word >> 5) & 0x3F, 6) << 8) |
             Expand(Word & 0x1F, 5);
    }
    case ScanoutFormat::Indexed8: {
      // The palette is looked up anew for each pixel, so a changed entry shows in the next scan
      // without decoding the geometry again.
      const UINT32 Entry = Peek(Source, DC0_PALETTE::Offset + BAR1_REGISTER_BYTES * Bytes[0]);
      return Entry & 0x00FFFFFF;
    }
    default:
      return 0;
  }
}

}  // namespace

ScanoutGeometry DecodeScanoutGeometry(const ScanoutSource &Source) {
  const UINT32 Control = Peek(Source, DC0_CONTROL::Offset);
  const UINT32 Stride = Peek(Source, DC0_STRIDE::Offset);
  const UINT32 HTotal = Peek(Source, DC0_HTOTAL::Offset);
  const UINT32 VTotal = Peek(Source, DC0_VTOTAL::Offset);

  ScanoutGeometry Geometry = {};
  Geometry.ChannelOn =
      DC0_CONTROL::PowerRamp::Get(Control) == 0xF && DC0_CONTROL::ChannelOff::Get(Control) == 0;
  // The active fields hold the size less one: 1023 means 1024 pixels.
  Geometry.Width = DC0_HTOTAL::ActiveMinusOne::Get(HTotal) + 1;
  Geometry.Height = DC0_VTOTAL::ActiveMinusOne::Get(VTotal) + 1;
  // Both halves hold the same pitch; the line fetch follows the low one.
  Geometry.PitchBytes = DC0_STRIDE::StrideLow::Get(Stride);
  // The raw field is cast unchecked. A value with no matching format gets 0 bytes per pixel below,
  // which the line functions take as nothing to show.
  Geometry.Format = (ScanoutFormat)DC0_CONTROL::PixelFormat::Get(Control);
  Geometry.BytesPerPixel = ScanoutBytesPerPixel(Geometry.Format);
  return Geometry;
}

UINT32 ScanoutBytesPerPixel(ScanoutFormat Format) {
  switch (Format) {
    case ScanoutFormat::Indexed8:
      return 1;
    case ScanoutFormat::Rgb565:
      return 2;
    case ScanoutFormat::Bgrx8888:
      return 4;
    default:
      return 0;
  }
}

BOOLEAN ScanOut(const ScanoutSource &Source, const ScanoutGeometry &Geometry, UINT32 *Pixels,
                UINT64 PixelCount) {
  return ScanOutLines(Source, Geometry, 0, Geometry.Height, Pixels, PixelCount);
}

// Row 0 of Pixels receives FirstLine, and rows follow each other at Width values whatever the
// pitch. On FALSE nothing has been written; a LineCount of 0 within range succeeds and writes
// nothing.
BOOLEAN ScanOutLines(const ScanoutSource &Source, const ScanoutGeometry &Geometry, UINT32 FirstLine,
                     UINT32 LineCount, UINT32 *Pixels, UINT64 PixelCount) {
  // FirstLine is tested first so that the subtraction cannot wrap. With a height of 768 and
  // FirstLine 760, 8 lines pass and 9 are refused.
  if (FirstLine > Geometry.Height || LineCount > Geometry.Height - FirstLine ||
      PixelCount < (UINT64)Geometry.Width * LineCount) {
    return FALSE;
  }
  const BOOLEAN Visible = Geometry.ChannelOn && Geometry.BytesPerPixel != 0;
  for (UINT32 Line = 0; Line < LineCount; Line++) {
    UINT32 *Row = Pixels + (UINT64)Line * Geometry.Width;
    // At most 4096 lines of 16383 bytes: no overflow. Pixels whose last byte lies past
    // BAR 0 are black.
    const UINT64 LineStart = (UINT64)(FirstLine + Line) * Geometry.PitchBytes;
    UINT64 Inside = 0;
    if (Visible && LineStart < Source.FrameBufferSize) {
      // Rounding down leaves out a pixel cut by the end of BAR 0: 10 bytes left at 4 bytes per
      // pixel give 2 pixels. Visible has already ruled out a division by zero.
      Inside = (Source.FrameBufferSize - LineStart) / Geometry.BytesPerPixel;
      Inside = Inside < Geometry.Width ? Inside : Geometry.Width;
    }
    for (UINT32 X = 0; X < Inside; X++) {
      Row[X] = DecodePixel(Source, Geometry.Format,
                           Source.FrameBuffer + LineStart + (UINT64)X * Geometry.BytesPerPixel);
    }
    // Writes the rest of the row, or the full row when the channel is off, so no old contents of
    // the caller's buffer remain.
    for (UINT32 X = (UINT32)Inside; X < Geometry.Width; X++) {
      Row[X] = 0;
    }
  }
  return TRUE;
}

// The bytes of BAR 0 behind one line, with length 0 when the line shows none. The length is
// clipped in bytes, not whole pixels, so it can include part of a pixel that ScanOutLines paints
// black.
FrameBufferSpan ScanoutLineSpan(const ScanoutSource &Source, const ScanoutGeometry &Geometry, UINT32 Line) {
  FrameBufferSpan Span = {0, 0};
  if (!Geometry.ChannelOn || Geometry.BytesPerPixel == 0 || Line >= Geometry.Height) {
    return Span;
  }
  const UINT64 Start = (UINT64)Line * Geometry.PitchBytes;
  if (Start >= Source.FrameBufferSize) {
    return Span;
  }
  const UINT64 Bytes = (UINT64)Geometry.Width * Geometry.BytesPerPixel;
  Span.Offset = Start;
  Span.Length = Bytes < Source.FrameBufferSize - Start ? Bytes : Source.FrameBufferSize - Start;
  return Span;
}

// Must match the registers that DecodeScanoutGeometry and DecodePixel read; one added there has to
// be added here too.
BOOLEAN ScanoutReadsRegister(UINT64 Offset) {
  const UINT64 PaletteEnd = DC0_PALETTE::Offset + DC0_PALETTE::Entries * BAR1_REGISTER_BYTES;
  return Offset == DC0_CONTROL::Offset || Offset == DC0_STRIDE::Offset || Offset == DC0_HTOTAL::Offset ||
         Offset == DC0_VTOTAL::Offset || (Offset >= DC0_PALETTE::Offset && Offset < PaletteEnd);
}

namespace {

// Output = reference x (M x 32768 + F) / (32768 x 2^(n+1)): this numerator over that divisor.
// The divider field is three bits wide; the chip divides by 2^(n+1) for all of them.
UINT64 SynthesizerNumerator(UINT32 PllControlWord) {
  // The fraction counts 32768ths: multiplier 10 with fraction 16384 is 10.5 times the reference,
  // and a post divider field of 1 then divides by 4, giving 2.625 times.
  const UINT64 Multiplier = PLL_CONTROL::Multiplier::Get(PllControlWord);
  const UINT64 Fraction = PLL_CONTROL::Fraction::Get(PllControlWord);
  return (UINT64)SYNTHESIZER_REFERENCE_HZ * (Multiplier * 32768 + Fraction);
}

UINT64 SynthesizerDivisor(UINT32 PllControlWord) {
  return 32768ull << (PLL_CONTROL::PostDivider::Get(PllControlWord) + 1);
}

}  // namespace

UINT32 SynthesizerOutputHz(UINT32 PllControlWord) {
  return (UINT32)(SynthesizerNumerator(PllControlWord) / SynthesizerDivisor(PllControlWord));
}

UINT64 SynthesizerOutputMilliHz(UINT32 PllControlWord) {
  const UINT64 Divisor = SynthesizerDivisor(PllControlWord);
  // Adding half the divisor rounds to the nearest millihertz, whereas SynthesizerOutputHz
  // truncates.
  return (SynthesizerNumerator(PllControlWord) * 1000 + Divisor / 2) / Divisor;
}

ChannelTiming DecodeChannelTiming(UINT32 PllControl, UINT32 HTotal, UINT32 VTotal, UINT32 VSync) {
  ChannelTiming Timing = {};
  Timing.HorizontalTotal = DC0_HTOTAL::TotalMinusOne::Get(HTotal) + 1;
  Timing.VerticalTotal = DC0_VTOTAL::TotalMinusOne::Get(VTotal) + 1;
  Timing.VerticalSyncStart = DC0_VSYNC::StartMinusOne::Get(VSync) + 1;
  Timing.VerticalSyncWidth = DC0_VSYNC::Width::Get(VSync);
  Timing.PixelClockHz = SynthesizerOutputHz(PllControl);
  // Total fields of 0 are what an unprogrammed channel holds.
  Timing.Valid = Timing.PixelClockHz != 0 && Timing.HorizontalTotal > 1 && Timing.VerticalTotal > 1;
  return Timing;
}

UINT32 FrameRateMilliHz(const ChannelTiming &Timing) {
  if (!Timing.Valid) {
    return 0;
  }
  // Valid guarantees a nonzero divisor. 148500000 Hz over 2200 x 1125 pixels gives 60000, or 60
  // Hz.
  const UINT64 FramePixels = (UINT64)Timing.HorizontalTotal * Timing.VerticalTotal;
  return (UINT32)((UINT64)Timing.PixelClockHz * 1000 / FramePixels);
}

BOOLEAN InVerticalSync(const ChannelTiming &Timing, UINT64 Nanoseconds) {
  if (!Timing.Valid) {
    return FALSE;
  }
  // The pixel the beam is at: whole seconds and the rest apart, so that nothing overflows
  // 64 bits (a frame holds at most 2^25 pixels, a second at most 2^32).
  constexpr UINT64 NANOSECONDS_PER_SECOND = 1000000000ull;
  const UINT64 FramePixels = (UINT64)Timing.HorizontalTotal * Timing.VerticalTotal;
  const UINT64 Seconds = Nanoseconds / NANOSECONDS_PER_SECOND;
  const UINT64 Rest = Nanoseconds % NANOSECONDS_PER_SECOND;
  const UINT64 Pixel = ((Seconds % FramePixels) * (Timing.PixelClockHz % FramePixels) +
                        Rest * Timing.PixelClockHz / NANOSECONDS_PER_SECOND) %
                       FramePixels;
  const UINT64 Line = Pixel / Timing.HorizontalTotal;
  return Line >= Timing.VerticalSyncStart &&
         Line < (UINT64)Timing.VerticalSyncStart + Timing.VerticalSyncWidth;
}

SinkMode DecodeSinkMode(const ScanoutSource &Source) {
  SinkMode Mode = {};
  using namespace hdmi;
  // These totals are used as stored, without the plus one of the DC0 fields. Blanking and sync
  // start are counted back from the end: total 2200, blanking 280 and sync-to-end 192 give 1920
  // active and a sync start of 2008.
  Mode.HorizontalTotal = PeekHdmi16<HTOTAL_LOW, HTOTAL_HIGH>(Source);
  Mode.HorizontalActive = Mode.HorizontalTotal - PeekHdmi16<HBLANK_LOW, HBLANK_HIGH>(Source);
  Mode.HorizontalSyncStart = Mode.HorizontalTotal - PeekHdmi16<HSYNC_TO_END_LOW, HSYNC_TO_END_HIGH>(Source);
  Mode.HorizontalSyncWidth = PeekHdmi16<HSYNC_WIDTH_LOW, HSYNC_WIDTH_HIGH>(Source);
  Mode.VerticalTotal = PeekHdmi16<VTOTAL_LOW, VTOTAL_HIGH>(Source);
  Mode.VerticalActive = Mode.VerticalTotal - PeekHdmi8(Source, VBLANK::Index);
  Mode.VerticalSyncStart = Mode.VerticalTotal - PeekHdmi8(Source, VSYNC_TO_END::Index);
  Mode.VerticalSyncWidth = PeekHdmi8(Source, VSYNC_WIDTH::Index);
  const UINT32 SyncConfig = PeekHdmi8(Source, SYNC_CONFIG::Index);
  Mode.HorizontalSyncPolarity = SYNC_CONFIG::HsyncFlagZero::Get(SyncConfig) ? 0 : 1;
  Mode.VerticalSyncPolarity = SYNC_CONFIG::VsyncFlagZero::Get(SyncConfig) ? 0 : 1;
  Mode.PixelClockHz = SynthesizerOutputHz(Peek(Source, PLL_CONTROL::Offset));

  // Blanking wider than the total wraps the unsigned difference past the total.
  Mode.Valid = Mode.HorizontalTotal != 0 && Mode.VerticalTotal != 0 && Mode.HorizontalActive != 0 &&
               Mode.HorizontalActive <= Mode.HorizontalTotal && Mode.VerticalActive != 0 &&
               Mode.VerticalActive <= Mode.VerticalTotal;
  // An invalid mode keeps a refresh of 0, and the test also keeps zero totals out of the division.
  if (Mode.Valid) {
    const UINT64 FramePixels = (UINT64)Mode.HorizontalTotal * Mode.VerticalTotal;
    Mode.RefreshMilliHz = (UINT32)((UINT64)Mode.PixelClockHz * 1000 / FramePixels);
  }
  return Mode;
}

}  // namespace tx410
