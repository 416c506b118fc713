// Tav410Dxe loaded into a fresh simulated firmware, with simulated TX410 controllers to offer
// it: the one way the tests, the tool, the benchmarks and the fuzzers put the driver on a
// simulated card. Header only, so that the simulation library itself never needs the driver;
// whoever includes it links the driver's host build.
//
//   sim::DriverEnvironment Env;                       // new sim::Firmware, image entry run
//   sim::Tx410Controller &Controller = Env.AddController();
//   Env.Start(Controller);                            // through gTav410DriverBinding
//   EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = Env.GraphicsOutputOf(Controller);
//   Gop->Blt(Gop, ...);
//   Env.Stop(Controller);
//
// The driver's records are process-wide, so every environment re-runs _ModuleEntryPoint on
// a new image handle of its own firmware; only one environment may exist at a time (one
// sim::Firmware is current). Controllers are destroyed before the firmware.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Library/UefiDriverEntryPoint.h"
#include "SimFirmware.h"
#include "SimTx410Controller.h"
#include "Tav410.h"
#include "Tav410Private.h"
#include "Tav410Registers.h"

namespace sim {

class DriverEnvironment {
 public:
  DriverEnvironment() {
    // A freshly loaded image starts with its globals at their initial values; the host build
    // has one copy of them for the whole process.
    mHdmiControlShadow = tx410::HDMI_CONTROL::InitialValue;
    ImageHandle_ = Firmware_.CreateImageHandle();
    EntryStatus_ = _ModuleEntryPoint(ImageHandle_, Firmware_.SystemTable());
  }
  DriverEnvironment(const DriverEnvironment &) = delete;
  DriverEnvironment &operator=(const DriverEnvironment &) = delete;

  sim::Firmware &Firmware() { return Firmware_; }
  EFI_BOOT_SERVICES *BootServices() { return Firmware_.BootServices(); }
  EFI_HANDLE ImageHandle() const { return ImageHandle_; }
  EFI_STATUS EntryStatus() const { return EntryStatus_; }
  EFI_DRIVER_BINDING_PROTOCOL *Binding() { return &gTav410DriverBinding; }

  // Stops every controller the driver still runs, so that each handle can go cleanly.
  ~DriverEnvironment() {
    for (const std::unique_ptr<Tx410Controller> &Controller : Controllers_) {
      RunTrappingHalt([&] { Stop(*Controller); });
    }
  }

  // A new simulated TX410 on its own handle, PciRoot(0x0)/Pci(D,0x0) with D = Options.PciDevice,
  // or the next free device number when another controller here already has that path.
  Tx410Controller &AddController(const Tx410ControllerOptions &Options = Tx410ControllerOptions()) {
    Tx410ControllerOptions Unique = Options;
    while (DeviceNumberTaken(Unique.PciDevice)) {
      Unique.PciDevice++;
    }
    Controllers_.push_back(std::make_unique<Tx410Controller>(Unique));
    return *Controllers_.back();
  }

  // The binding calls, as the firmware's ConnectController and DisconnectController make them.
  EFI_STATUS Supported(Tx410Controller &Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr) {
    return Binding()->Supported(Binding(), Controller.Handle(), Remaining);
  }
  EFI_STATUS Start(Tx410Controller &Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr) {
    return Binding()->Start(Binding(), Controller.Handle(), Remaining);
  }
  EFI_STATUS Stop(Tx410Controller &Controller) {
    return Binding()->Stop(Binding(), Controller.Handle(), 0, nullptr);
  }

  // What a connect of the controller does with the driver: the image's binding on its handle,
  // Supported, then Start, which must publish GOP. Empty when all of it went well, else what
  // failed first, with its status.
  std::string Connect(Tx410Controller &Controller) {
    if (EFI_ERROR(EntryStatus_)) {
      return "the image entry point failed (" + StatusText(EntryStatus_) + ")";
    }
    if (Firmware_.InterfaceOn(ImageHandle_, gEfiDriverBindingProtocolGuid) == nullptr) {
      return "the image installed no driver binding";
    }
    EFI_STATUS Status = Supported(Controller);
    if (EFI_ERROR(Status)) {
      return "Supported refused the simulated TX410 (" + StatusText(Status) + ")";
    }
    Status = Start(Controller);
    if (EFI_ERROR(Status)) {
      return "Start failed on the simulated TX410 (" + StatusText(Status) + ")";
    }
    if (GraphicsOutputOf(Controller) == nullptr) {
      return "Start published no graphics output protocol";
    }
    return "";
  }

  // The GOP that Start installed on the controller, or NULL.
  EFI_GRAPHICS_OUTPUT_PROTOCOL *GraphicsOutputOf(Tx410Controller &Controller) {
    return static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(
        Firmware_.InterfaceOn(Controller.Handle(), gEfiGraphicsOutputProtocolGuid));
  }
  // The device context behind a GOP interface.
  static TAV410_PRIVATE_DATA *PrivateOf(EFI_GRAPHICS_OUTPUT_PROTOCOL *GraphicsOutput) {
    return BASE_CR(GraphicsOutput, TAV410_PRIVATE_DATA, GraphicsOutput);
  }

  std::string Serial() const { return Firmware_.SerialOutput(); }
  void ClearSerial() { Firmware_.ClearSerialOutput(); }

 private:
  static std::string StatusText(EFI_STATUS Status) {
    char Text[32];
    std::snprintf(Text, sizeof(Text), "status 0x%llX", (unsigned long long)Status);
    return Text;
  }

  bool DeviceNumberTaken(UINT8 Device) {
    for (const std::unique_ptr<Tx410Controller> &Controller : Controllers_) {
      if (Controller->PciIoModel().Location().Device == Device) {
        return true;
      }
    }
    return false;
  }

  sim::Firmware Firmware_;  // first in, last out: it outlives every controller
  EFI_HANDLE ImageHandle_ = nullptr;
  EFI_STATUS EntryStatus_ = EFI_NOT_STARTED;
  std::vector<std::unique_ptr<Tx410Controller>> Controllers_;
};

// For runs that must be fast (fuzzing, sweeps of many mode sets): none of this changes what
// the driver does or sees; it only spends less host time on it.
// The 32 MiB frame-buffer clear recorded per page and completed on first access.
inline Tx410ControllerOptions DeferredFills() {
  Tx410ControllerOptions Options;
  Options.DeferLargeFills = true;
  return Options;
}
inline void RunSimulationFast(sim::Firmware &Firmware) {
  // A frame-sized scratch buffer filled whole costs more than the rest of a mode set.
  Firmware.LimitFreshPoolFill(4096);
  Firmware.RecycleLargePoolBlocks(1 << 20);
  // The driver's busy-waits are counted but not spun: they were most of a mode set's time.
  SetDelaysTakeNoTime(true);
}

}  // namespace sim
