// The driver's host build in a fresh firmware simulation with one simulated TX410 (the
// simulation's DriverEnvironment): Start through the driver binding, and the GOP that Start
// publishes, with the device's trace of BAR accesses and delays recorded from before Start.
#pragma once

#include <string>
#include <vector>

#include "Protocol/GraphicsOutput.h"
#include "SimDriverEnvironment.h"
#include "TraceAnnotator.h"
#include "Tx410Scanout.h"

namespace tav410tool {

class DriverSession {
 public:
  DriverSession();
  ~DriverSession();
  DriverSession(const DriverSession &) = delete;
  DriverSession &operator=(const DriverSession &) = delete;

  // Supported and Start on the controller, after the image entry point. Empty on success,
  // else what failed. The trace is on from here.
  std::string LoadAndStart();

  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop() const { return Gop_; }
  EFI_STATUS SetMode(UINT32 Mode);

  sim::Firmware &Firmware() { return Environment_.Firmware(); }
  sim::Tx410Controller &Controller() { return Controller_; }
  tx410::Tx410Device &Device() { return Controller_.Device(); }

  // The trace so far; Mark() gives the position to slice from.
  size_t Mark() const { return Controller_.Trace().size(); }
  std::vector<tx410::Tx410TraceRecord> Events(size_t From = 0, size_t To = SIZE_MAX) const;

  // The decoder's view of the device's registers and frame buffer.
  tx410::ScanoutSource ScanoutSource() const { return tx410::ScanoutSourceOf(Controller_.Device()); }

 private:
  sim::DriverEnvironment Environment_;
  sim::Tx410Controller &Controller_;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop_ = nullptr;
};

// Where the one-time bring-up ends in the trace of a Start: at the driver's marker of the
// phase that follows its own. StartEvents.size() if the trace has no bring-up marker, or
// nothing follows the bring-up.
size_t EndOfBringUp(const std::vector<tx410::Tx410TraceRecord> &StartEvents);

}  // namespace tav410tool
