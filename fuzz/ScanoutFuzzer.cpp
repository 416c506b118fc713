// The scan-out decoder that the tool and the QEMU device show the screen with, given any
// register values, any HDMI core bytes and a frame buffer of any size: it must read nothing
// outside BAR 0 (the frame buffer is an allocation of exactly the BAR's size, so that
// AddressSanitizer sees a read past it), refuse a pixel buffer too small for what it
// decodes, and compute its timings without overflow or division by zero.
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "Tx410Device.h"
#include "Tx410Registers.h"
#include "Tx410Scanout.h"

namespace {

using namespace tx410;

// The chip's state as the input gives it: the registers the decoder reads, every other
// register (the palette) derived from a seed, and the HDMI core's 256 bytes.
struct Chip {
  UINT32 Control, Stride, HTotal, VTotal, VSync, PllControl, Seed;
  UINT8 Hdmi[256];
};

UINT32 PeekRegister(const void *Context, UINT64 Offset) {
  const Chip &C = *static_cast<const Chip *>(Context);
  CHECK(Offset % 4 == 0 && Offset < TX410_REGISTER_FILE_SIZE);
  if (Offset == DC0_CONTROL::Offset) return C.Control;
  if (Offset == DC0_STRIDE::Offset) return C.Stride;
  if (Offset == DC0_HTOTAL::Offset) return C.HTotal;
  if (Offset == DC0_VTOTAL::Offset) return C.VTotal;
  if (Offset == DC0_VSYNC::Offset) return C.VSync;
  if (Offset == PLL_CONTROL::Offset) return C.PllControl;
  return (UINT32)(Offset * 0x9E3779B1u) ^ C.Seed;
}

UINT8 PeekHdmi(const void *Context, UINT8 Index) {
  return static_cast<const Chip *>(Context)->Hdmi[Index];
}

// Mostly small, now and then all ones or zero: the fields' edges.
UINT32 DecodeWord(FuzzInput &Input) {
  switch (Input.Byte() % 4) {
    case 0:
      return 0;
    case 1:
      return 0xFFFFFFFF;
    default:
      return Input.U32();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzInput Input(Data, Size);
  Chip C;
  C.Control = DecodeWord(Input);
  C.Stride = DecodeWord(Input);
  C.HTotal = DecodeWord(Input);
  C.VTotal = DecodeWord(Input);
  C.VSync = DecodeWord(Input);
  C.PllControl = DecodeWord(Input);
  C.Seed = Input.U32();
  for (UINT8 &Byte : C.Hdmi) Byte = Input.Byte();

  // BAR 0 of any size up to the chip's 32 MiB, exactly allocated. Its bytes are whatever the
  // allocator left: the decoder's pixels are not checked here, only where it reads them.
  const UINT8 SizeKind = Input.Byte();
  const UINT64 BarSize = SizeKind % 4 == 0   ? 0
                         : SizeKind % 4 == 1 ? Input.U16()
                         : SizeKind % 4 == 2 ? Input.U32() % (4u << 20)
                                             : TX410_FRAME_BUFFER_SIZE - Input.Byte();
  std::unique_ptr<UINT8[]> Bar(new UINT8[BarSize == 0 ? 1 : BarSize]);
  const ScanoutSource Source = {&C, PeekRegister, PeekHdmi, BarSize == 0 ? NULL : Bar.get(), BarSize};

  const ScanoutGeometry Geometry = DecodeScanoutGeometry(Source);
  const UINT64 Pixels = (UINT64)Geometry.Width * Geometry.Height;
  CHECK(Geometry.Width >= 1 && Geometry.Height >= 1);

  // A buffer one pixel short is refused and left alone.
  UINT32 Untouched[2] = {0xA5A5A5A5, 0xA5A5A5A5};
  if (Pixels > 1) CHECK(!ScanOut(Source, Geometry, Untouched, 1) && Untouched[0] == 0xA5A5A5A5);

  // A band of lines, and the whole picture when it is of a size worth scanning.
  const UINT32 First = Input.U16() % (Geometry.Height + 2), Count = Input.Byte();
  const bool BandFits = First <= Geometry.Height && Count <= Geometry.Height - First;
  std::vector<UINT32> Band((size_t)Geometry.Width * Count + 1, 0xA5A5A5A5);
  CHECK(ScanOutLines(Source, Geometry, First, Count, Band.data(), Band.size()) == BandFits);
  const bool Visible = Geometry.ChannelOn && Geometry.BytesPerPixel != 0;
  if (BandFits) {
    for (size_t At = 0; At + 1 < Band.size(); At++) {
      CHECK(Band[At] <= 0x00FFFFFF);
      if (!Visible) CHECK(Band[At] == 0);
    }
    CHECK(Band.back() == 0xA5A5A5A5);
  }
  if (Pixels <= (1u << 20)) {
    std::vector<UINT32> Picture(Pixels);
    CHECK(ScanOut(Source, Geometry, Picture.data(), Picture.size()));
  }

  // Every line is fetched from inside BAR 0.
  for (UINT32 Line : {0u, First, Geometry.Height - 1, Geometry.Height}) {
    const FrameBufferSpan Span = ScanoutLineSpan(Source, Geometry, Line);
    CHECK(Span.Length <= BarSize && Span.Offset <= BarSize - Span.Length);
    if (!Visible || Line >= Geometry.Height) CHECK(Span.Length == 0);
  }

  const SinkMode Sink = DecodeSinkMode(Source);
  if (Sink.Valid)
    CHECK(Sink.HorizontalActive <= Sink.HorizontalTotal && Sink.VerticalActive <= Sink.VerticalTotal);
  const ChannelTiming Timing = DecodeChannelTiming(C.PllControl, C.HTotal, C.VTotal, C.VSync);
  const UINT32 Rate = FrameRateMilliHz(Timing);
  if (!Timing.Valid) CHECK(Rate == 0);
  InVerticalSync(Timing, Input.U64());
  CHECK(SynthesizerOutputMilliHz(C.PllControl) / 1000 <= (UINT64)SynthesizerOutputHz(C.PllControl) + 1);
  return 0;
}
