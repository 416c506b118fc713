/*
 * Builds a controller from the inside out: a zeroed frame buffer, a device model over it, PCI I/O
 * over the device, then a handle in the current firmware that publishes the PCI I/O and a device
 * path. A process-wide list of live controllers routes delays and phase markers, which arrive
 * through global observers, to a device. Trace records flow the other way, through a callback into
 * the controller's own vector. A firmware must be current before construction, and a failed set-up
 * aborts the process.
 */
#include "SimTx410Controller.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "SimFirmware.h"

namespace sim {

namespace {

// Delays are driver-wide; each goes to the live controller whose registers were touched last
// (the driver paces HDMI accesses with them), or to the newest one before any was touched.
std::vector<Tx410Controller *> &LiveControllers() {
  static std::vector<Tx410Controller *> Live;
  return Live;
}

void DeliverDelay(UINT8 Units) {
  Tx410Controller *Target = nullptr;
  UINT64 Latest = 0;
  for (Tx410Controller *Controller : LiveControllers()) {
    const UINT64 Stamp = Controller->Device().LastRegisterAccessStamp();
    // The list is in construction order and >= gives a tie to the later entry: stamps 5, 9, 9
    // select the third controller, and 0, 0 the second.
    if (Target == nullptr || Stamp >= Latest) {
      Target = Controller;
      Latest = Stamp;
    }
  }
  if (Target != nullptr) {
    Target->Device().NoteDelay(Units);
  }
}

// A phase marker names its device by the PCI I/O the driver reaches it through.
void DeliverPhase(const VOID *Device, UINT8 Phase) {
  for (Tx410Controller *Controller : LiveControllers()) {
    if (Controller->PciIo() == Device) {
      Controller->Device().NotePhase(Phase);
    }
  }
}

UINT8 ChooseDeviceNumber(UINT8 Requested) {
  // An explicit number is not checked here; a clash shows up when the constructor's protocol
  // installation fails.
  if (Requested != Tx410ControllerOptions::AUTOMATIC_PCI_DEVICE) {
    return Requested;
  }
  // PCI device numbers end at 0x1F, so at most 30 are handed out; with 0x2 and 0x4 live, the
  // result is 0x3.
  for (UINT8 Number = 0x2; Number < 0x20; Number++) {
    const bool Taken = std::any_of(LiveControllers().begin(), LiveControllers().end(),
                                   [Number](Tx410Controller *C) { return C->PciDeviceNumber() == Number; });
    if (!Taken) {
      return Number;
    }
  }
  std::fprintf(stderr, "Tx410Controller: every PCI device number is taken\n");
  std::abort();
}

}  // namespace

void Tx410Controller::FreeDeleter::operator()(UINT8 *Memory) const {
  // The buffer comes from calloc, so it has to go back through free, not delete.
  std::free(Memory);
}

Tx410Controller::Tx410Controller(const Tx410ControllerOptions &Options)
    : FrameBuffer_(static_cast<UINT8 *>(std::calloc(1, Options.FrameBufferSize))),
      Device_(std::make_unique<tx410::Tx410Device>()),
      PciIo_(std::make_unique<tx410::Tx410PciIo>()),
      Path_() {
  if (!FrameBuffer_) {
    std::fprintf(stderr, "Tx410Controller: no memory for a %llu-byte frame buffer\n",
                 (unsigned long long)Options.FrameBufferSize);
    std::abort();
  }
  Device_->Initialize(Options.Identity, FrameBuffer_.get(), Options.FrameBufferSize);
  if (Options.DeferLargeFills) {
    // Both vectors get their final size before the device receives pointers into them; a later
    // resize could move the storage.
    FillPatterns_.resize(tx410::Tx410Device::FillPageCount(Options.FrameBufferSize));
    FillPending_.resize(FillPatterns_.size());
    Device_->DeferLargeFills(FillPatterns_.data(), FillPending_.data());
  }
  Device_->SetTraceSink(&Tx410Controller::OnTraceRecord, this);
  const UINT8 DeviceNumber = ChooseDeviceNumber(Options.PciDevice);
  PciIo_->Initialize(Device_.get(), Options.SupportedAttributes, tx410::PciLocation{0, 0, DeviceNumber, 0});
  PciIo_->SetAttributesHeldElsewhere(Options.AttributesHeldElsewhere);

  // Each node length is split into low and high byte: 12, 6 and 4 bytes, the 22 that the header
  // asserts.
  Path_.Root.Header = {ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}};
  Path_.Root.HID = 0x0A0341D0;  // PNP0A03, the PCI root bridge
  Path_.Root.UID = 0;
  Path_.Pci.Header = {HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(PCI_DEVICE_PATH), 0}};
  Path_.Pci.Function = 0;
  Path_.Pci.Device = DeviceNumber;
  Path_.End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}};

  // Handle_ is still null, so the firmware creates a new handle. A null pointer ends the variadic
  // list, cast so that it is passed at pointer width.
  EFI_STATUS Status = Firmware::Current().BootServices()->InstallMultipleProtocolInterfaces(
      &Handle_, &gEfiDevicePathProtocolGuid, static_cast<VOID *>(&Path_), &gEfiPciIoProtocolGuid,
      static_cast<VOID *>(PciIo_->Protocol()), static_cast<VOID *>(nullptr));
  if (Status != EFI_SUCCESS) {
    // EFI_ALREADY_STARTED: a live handle already has this device path.
    std::fprintf(stderr, "Tx410Controller: installing PciRoot(0x0)/Pci(0x%X,0x0) failed (0x%llx)%s\n",
                 DeviceNumber, (unsigned long long)Status,
                 Status == EFI_ALREADY_STARTED ? ": another handle has that device path" : "");
    std::abort();
  }
  Installed_ = true;

  // The observers are global, so they are set only when no other controller is live; the test has
  // to precede push_back.
  if (LiveControllers().empty()) {
    SetDelayObserver(DeliverDelay);
    SetPhaseObserver(DeliverPhase);
  }
  LiveControllers().push_back(this);
}

Tx410Controller::~Tx410Controller() {
  auto &Live = LiveControllers();
  // From here on, delays and phase markers no longer reach this controller, even those raised
  // during Uninstall.
  Live.erase(std::remove(Live.begin(), Live.end(), this), Live.end());
  if (Live.empty()) {
    SetDelayObserver(nullptr);
    SetPhaseObserver(nullptr);
  }
  if (Installed_ && Uninstall() != EFI_SUCCESS) {
    // Something still holds the handle; its interfaces die with this object.
    std::fprintf(stderr, "Tx410Controller: controller handle still in use at destruction\n");
  }
}

EFI_STATUS Tx410Controller::Uninstall() {
  if (!Installed_) {
    return EFI_SUCCESS;
  }
  Firmware *Current = Firmware::CurrentOrNull();
  if (Current == nullptr) {
    // The firmware went first and took its handle database with it.
    Installed_ = false;
    return EFI_SUCCESS;
  }
  // The pairs must match those the constructor installed. On failure Installed_ stays true, so a
  // later call or the destructor tries again.
  EFI_STATUS Status = Current->BootServices()->UninstallMultipleProtocolInterfaces(
      Handle_, &gEfiDevicePathProtocolGuid, static_cast<VOID *>(&Path_), &gEfiPciIoProtocolGuid,
      static_cast<VOID *>(PciIo_->Protocol()), static_cast<VOID *>(nullptr));
  if (Status == EFI_SUCCESS) {
    Installed_ = false;
  }
  return Status;
}

void Tx410Controller::StartTrace() {
  Device_->EnableTrace(true);
}
void Tx410Controller::StopTrace() {
  // Records gathered so far stay in Trace_, and a later StartTrace appends to them.
  Device_->EnableTrace(false);
}
void Tx410Controller::ClearTrace() {
  Trace_.clear();
}

void Tx410Controller::OnTraceRecord(VOID *Context, const tx410::Tx410TraceRecord &Record) {
  static_cast<Tx410Controller *>(Context)->Trace_.push_back(Record);
}

}  // namespace sim
