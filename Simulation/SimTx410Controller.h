// A simulated TX410 PCI function on the host: its frame buffer, the device model and its
// PCI I/O, on a controller handle with the device path PciRoot(0x0)/Pci(Device,0x0), all
// installed in the current sim::Firmware. Several may exist at once. Destroy a controller
// before its Firmware.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Protocol/DevicePath.h"
#include "Tx410Device.h"
#include "Tx410PciIo.h"

namespace sim {

struct Tx410ControllerOptions {
  tx410::Tx410Identity Identity;
  UINT64 SupportedAttributes = tx410::TX410_DEFAULT_SUPPORTED_ATTRIBUTES;
  // Attributes that another adapter of the machine holds, so that the PCI bus refuses them
  // (tx410::VGA_DECODE_ATTRIBUTES: beside a VGA that owns the legacy ranges); PciIoModel()'s
  // SetAttributesHeldElsewhere changes them later.
  UINT64 AttributesHeldElsewhere = 0;
  // The device number in Pci(Device,0x0) and GetLocation. By default the lowest from 0x2 up
  // that no live controller has, as firmware refuses two handles with one device path.
  static constexpr UINT8 AUTOMATIC_PCI_DEVICE = 0xFF;
  UINT8 PciDevice = AUTOMATIC_PCI_DEVICE;
  UINT64 FrameBufferSize = tx410::TX410_FRAME_BUFFER_SIZE;
  // Whole-page fills are recorded instead of stored, and completed on first access (the
  // mode set's 32 MiB clear then costs little); for runs that must be fast, like fuzzing.
  bool DeferLargeFills = false;
};

class Tx410Controller {
 public:
  explicit Tx410Controller(const Tx410ControllerOptions &Options = Tx410ControllerOptions());
  ~Tx410Controller();
  Tx410Controller(const Tx410Controller &) = delete;
  Tx410Controller &operator=(const Tx410Controller &) = delete;

  EFI_HANDLE Handle() const { return Handle_; }
  UINT8 PciDeviceNumber() const { return Path_.Pci.Device; }
  EFI_PCI_IO_PROTOCOL *PciIo() { return PciIo_->Protocol(); }
  tx410::Tx410PciIo &PciIoModel() { return *PciIo_; }
  tx410::Tx410Device &Device() { return *Device_; }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath() { return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(&Path_); }
  UINTN DevicePathSize() const { return sizeof(Path_); }
  // The frame buffer with every deferred fill completed.
  UINT8 *FrameBuffer() { return Device_->FrameBuffer(); }

  // The trace of BAR accesses, delays and phase markers, kept without limit while it is on.
  void StartTrace();
  void StopTrace();
  void ClearTrace();
  const std::vector<tx410::Tx410TraceRecord> &Trace() const { return Trace_; }

  // Removes the handle's protocols now (the destructor does it otherwise) and returns the
  // firmware's status; a controller that a driver still holds stays installed.
  EFI_STATUS Uninstall();

 private:
#pragma pack(push, 1)
  struct Path {
    ACPI_HID_DEVICE_PATH Root;
    PCI_DEVICE_PATH Pci;
    EFI_DEVICE_PATH_PROTOCOL End;
  };
#pragma pack(pop)
  static_assert(sizeof(Path) == 22, "PciRoot(0x0)/Pci(D,0x0) and the end node");

  struct FreeDeleter {
    void operator()(UINT8 *Memory) const;
  };
  static void OnTraceRecord(VOID *Context, const tx410::Tx410TraceRecord &Record);

  std::unique_ptr<UINT8, FreeDeleter> FrameBuffer_;
  std::unique_ptr<tx410::Tx410Device> Device_;
  std::unique_ptr<tx410::Tx410PciIo> PciIo_;
  std::vector<UINT64> FillPatterns_;
  std::vector<UINT8> FillPending_;
  Path Path_;
  EFI_HANDLE Handle_ = nullptr;
  bool Installed_ = false;
  std::vector<tx410::Tx410TraceRecord> Trace_;
};

using SimTx410Controller = Tx410Controller;

}  // namespace sim
