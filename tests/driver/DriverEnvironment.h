// Tav410Dxe loaded into a fresh simulated firmware, with simulated TX410 controllers to offer
// it: the common ground of the driver tests, benchmarks, fuzzers and tools. No GoogleTest
// here (DriverFixture.h wraps this for tests).
//
//   drivertest::DriverEnvironment Env;                // new sim::Firmware, image entry run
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

#include <memory>
#include <string>
#include <vector>

#include "Library/UefiDriverEntryPoint.h"
#include "SimFirmware.h"
#include "SimTx410Controller.h"
#include "Tav410.h"
#include "Tav410Private.h"

namespace drivertest {

class DriverEnvironment {
 public:
  DriverEnvironment() {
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
    for (const std::unique_ptr<sim::Tx410Controller> &Controller : Controllers_) {
      sim::RunTrappingHalt([&] { Stop(*Controller); });
    }
  }

  // A new simulated TX410 on its own handle, PciRoot(0x0)/Pci(D,0x0) with D = Options.PciDevice,
  // or the next free device number when another controller here already has that path.
  sim::Tx410Controller &AddController(
      const sim::Tx410ControllerOptions &Options = sim::Tx410ControllerOptions()) {
    sim::Tx410ControllerOptions Unique = Options;
    while (DeviceNumberTaken(Unique.PciDevice)) {
      Unique.PciDevice++;
    }
    Controllers_.push_back(std::make_unique<sim::Tx410Controller>(Unique));
    return *Controllers_.back();
  }

  // The binding calls, as the firmware's ConnectController and DisconnectController make them.
  EFI_STATUS Supported(sim::Tx410Controller &Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr) {
    return Binding()->Supported(Binding(), Controller.Handle(), Remaining);
  }
  EFI_STATUS Start(sim::Tx410Controller &Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr) {
    return Binding()->Start(Binding(), Controller.Handle(), Remaining);
  }
  EFI_STATUS Stop(sim::Tx410Controller &Controller) {
    return Binding()->Stop(Binding(), Controller.Handle(), 0, nullptr);
  }

  // The GOP that Start installed on the controller, or NULL.
  EFI_GRAPHICS_OUTPUT_PROTOCOL *GraphicsOutputOf(sim::Tx410Controller &Controller) {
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
  bool DeviceNumberTaken(UINT8 Device) {
    for (const std::unique_ptr<sim::Tx410Controller> &Controller : Controllers_) {
      if (Controller->PciIoModel().Location().Device == Device) {
        return true;
      }
    }
    return false;
  }

  sim::Firmware Firmware_;  // first in, last out: it outlives every controller
  EFI_HANDLE ImageHandle_ = nullptr;
  EFI_STATUS EntryStatus_ = EFI_NOT_STARTED;
  std::vector<std::unique_ptr<sim::Tx410Controller>> Controllers_;
};

}  // namespace drivertest
