/*
 * Describes the scanned-out geometry and the HDMI sink's timing as text, and checks both against a
 * GOP mode. CompareWithGop gathers the disagreements in one list instead of stopping at the first,
 * but an invalid sink timing ends its checks. ComparePictureWithGop stops at the first differing
 * pixel and needs sizes that already agree, so CompareWithGop has to come before it.
 */
#include "ModeAgreement.h"

#include <cstdio>

namespace tav410tool {

namespace {

std::string Size(uint32_t W, uint32_t H) {
  return std::to_string(W) + " x " + std::to_string(H);
}

std::string MilliHz(uint32_t Value) {
  char Text[32];
  // Hundredths, rounded: 59.940 Hz shows as 59.94.
  const uint32_t Hundredths = (Value + 5) / 10;
  // The two-digit fraction keeps its leading zero: 60049 mHz becomes 6005 hundredths and prints as
  // 60.05 Hz.
  std::snprintf(Text, sizeof(Text), "%u.%02u Hz", Hundredths / 100, Hundredths % 100);
  return Text;
}

const char *FormatName(tx410::ScanoutFormat Format) {
  switch (Format) {
    case tx410::ScanoutFormat::Indexed8:
      return "8 bpp indexed";
    case tx410::ScanoutFormat::Rgb565:
      return "16 bpp";
    case tx410::ScanoutFormat::Bgrx8888:
      return "32 bpp";
    default:
      return "reserved format";
  }
}

}  // namespace

std::string DescribeSinkMode(const tx410::SinkMode &Sink) {
  if (!Sink.Valid)
    return "HDMI no valid timing (total " + Size(Sink.HorizontalTotal, Sink.VerticalTotal) + ")";
  char Clock[32];
  // The clock is cut to whole kilohertz, not rounded: 25174999 Hz prints as 25.174 MHz.
  std::snprintf(Clock, sizeof(Clock), "%u.%03u MHz", Sink.PixelClockHz / 1000000,
                Sink.PixelClockHz / 1000 % 1000);
  return "HDMI " + Size(Sink.HorizontalActive, Sink.VerticalActive) + ", " +
         Size(Sink.HorizontalTotal, Sink.VerticalTotal) + " total, " + Clock + ", " +
         MilliHz(Sink.RefreshMilliHz);
}

std::string DescribeScanout(const tx410::ScanoutGeometry &G) {
  return Size(G.Width, G.Height) + ", pitch " + std::to_string(G.PitchBytes) + " bytes, " +
         FormatName(G.Format) + ", channel 0 " + (G.ChannelOn ? "on" : "off");
}

std::vector<std::string> CompareWithGop(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &Info,
                                        uint32_t NominalRefreshHz, const tx410::ScanoutGeometry &Geometry,
                                        const tx410::SinkMode &Sink) {
  std::vector<std::string> Problems;
  const std::string Gop = Size(Info.HorizontalResolution, Info.VerticalResolution);
  if (!Geometry.ChannelOn) Problems.push_back("display channel 0 is switched off: the monitor shows nothing");
  if (Geometry.Format != tx410::ScanoutFormat::Bgrx8888) {
    Problems.push_back(
        std::string("pixel format: GOP has 32-bit blue-green-red pixels, DC0_CONTROL selects ") +
        FormatName(Geometry.Format));
  }
  if (Geometry.Width != Info.HorizontalResolution || Geometry.Height != Info.VerticalResolution) {
    Problems.push_back("size: GOP " + Gop + ", scanned out " + Size(Geometry.Width, Geometry.Height));
  }
  // GOP counts its pitch in pixels, the scanout in bytes. At four bytes a pixel, 640 pixels per
  // scan line make 2560 bytes.
  const uint32_t GopPitch = Info.PixelsPerScanLine * 4;
  if (Geometry.PitchBytes != GopPitch) {
    Problems.push_back("pitch: GOP " + std::to_string(GopPitch) + " bytes per line, DC0_STRIDE " +
                       std::to_string(Geometry.PitchBytes));
  }
  // Without a valid timing the sink's size and refresh say nothing, so comparing them would only
  // add misleading problems.
  if (!Sink.Valid) {
    Problems.push_back("HDMI sink: no valid timing");
    return Problems;
  }
  if (Sink.HorizontalActive != Info.HorizontalResolution || Sink.VerticalActive != Info.VerticalResolution) {
    Problems.push_back("size: GOP " + Gop + ", HDMI sink " +
                       Size(Sink.HorizontalActive, Sink.VerticalActive));
  }
  // Both rates are in millihertz and 64 bits wide, so the multiplication cannot overflow.
  const uint64_t Nominal = (uint64_t)NominalRefreshHz * 1000;
  const uint64_t Seen = Sink.RefreshMilliHz;
  // The smaller is taken from the larger because an unsigned difference would wrap below zero. For
  // a 60 Hz mode, 59940 is 60 away and passes, 59500 is exactly at the tolerance and still passes,
  // and 59499 is reported.
  if ((Seen > Nominal ? Seen - Nominal : Nominal - Seen) > kRefreshToleranceMilliHz) {
    Problems.push_back("refresh: GOP mode " + std::to_string(NominalRefreshHz) + " Hz, HDMI sink " +
                       MilliHz(Sink.RefreshMilliHz));
  }
  return Problems;
}

std::string ComparePictureWithGop(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &Info,
                                  const std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> &GopFrame,
                                  const framepicture::Picture &Picture) {
  for (uint32_t Y = 0; Y < Info.VerticalResolution; Y++) {
    for (uint32_t X = 0; X < Info.HorizontalResolution; X++) {
      // GopFrame holds its rows back to back, HorizontalResolution pixels each, without the
      // padding PixelsPerScanLine may include. The index is unchecked, so the frame must hold
      // width times height pixels.
      const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &P = GopFrame[(size_t)Y * Info.HorizontalResolution + X];
      // Packed as 0xRRGGBB to compare with Picture.At; the pixel's reserved byte is left out, so
      // it cannot cause a difference.
      const uint32_t Gop = ((uint32_t)P.Red << 16) | ((uint32_t)P.Green << 8) | P.Blue;
      if (Picture.At(X, Y) == Gop) continue;
      char Text[120];
      std::snprintf(Text, sizeof(Text), "picture: pixel (%u, %u) is 0x%06X on the monitor, 0x%06X in GOP", X,
                    Y, Picture.At(X, Y), Gop);
      return Text;
    }
  }
  return "";
}

}  // namespace tav410tool
