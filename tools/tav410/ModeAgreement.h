// Does the monitor see what GOP says? The GOP mode against the scanned-out geometry (size,
// pitch, format) and the mode the HDMI sink receives (size, refresh), and GOP's frame against
// the picture scanned out.
#pragma once

#include <string>
#include <vector>

#include "FramePicture.h"
#include "Protocol/GraphicsOutput.h"
#include "Tx410Scanout.h"

namespace tav410tool {

// "HDMI 640 x 480, 800 x 525 total, 25.174 MHz, 59.94 Hz"
std::string DescribeSinkMode(const tx410::SinkMode &Sink);
// "640 x 480, pitch 2560 bytes, 32 bpp, channel 0 on"
std::string DescribeScanout(const tx410::ScanoutGeometry &Geometry);

// How far the sink's frame rate may lie from the mode's nominal one.
constexpr uint32_t kRefreshToleranceMilliHz = 500;

// One line per disagreement; empty when everything agrees.
std::vector<std::string> CompareWithGop(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &Info,
                                        uint32_t NominalRefreshHz, const tx410::ScanoutGeometry &Geometry,
                                        const tx410::SinkMode &Sink);

// The first pixel where Picture differs from GopFrame (Info's size, as Blt reads it back), e.g.
// "picture: pixel (3, 0) is 0x000000 on the monitor, 0xFFFFFF in GOP"; "" when they agree.
// Picture has Info's size (CompareWithGop found no size problem).
std::string ComparePictureWithGop(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &Info,
                                  const std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> &GopFrame,
                                  const framepicture::Picture &Picture);

}  // namespace tav410tool
