// The driver loaded into a fresh simulated firmware and started on one simulated TX410 (the
// simulation's DriverEnvironment), as the benchmarks drive it: through its GOP.
#pragma once

#include "Protocol/GraphicsOutput.h"
#include "SimDriverEnvironment.h"

namespace bench {

// Frame-buffer geometry of the largest mode, where the drawing figures are taken.
constexpr UINT32 LARGEST_MODE = 3;
constexpr UINTN SCREEN_WIDTH = 1280;
constexpr UINTN SCREEN_HEIGHT = 1024;
constexpr UINTN PIXEL_BYTES = 4;
constexpr UINTN SCREEN_PITCH_BYTES = SCREEN_WIDTH * PIXEL_BYTES;

class LoadedDriver {
 public:
  // Runs the entry point and Start; aborts with a message when either fails.
  LoadedDriver();
  LoadedDriver(const LoadedDriver &) = delete;
  LoadedDriver &operator=(const LoadedDriver &) = delete;

  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop() { return Gop_; }
  sim::Firmware &Firmware() { return Environment_.Firmware(); }
  sim::Tx410Controller &Controller() { return Controller_; }
  tx410::Tx410Device &Device() { return Controller_.Device(); }
  UINT8 *FrameBuffer() { return Controller_.FrameBuffer(); }

  // GOP SetMode; aborts unless it succeeds.
  void SetMode(UINT32 Mode);

  // The firmware logs every boot-service call by name; a benchmark that makes millions of
  // them drops the log now and then so that it measures the call, not a growing vector.
  void TrimCallLog();

 private:
  sim::DriverEnvironment Environment_;  // stops the driver when the benchmark is done
  sim::Tx410Controller &Controller_;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop_ = nullptr;
};

}  // namespace bench
