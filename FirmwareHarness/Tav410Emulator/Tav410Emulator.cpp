// Tav410Emulator: a boot-service driver that stands in for a TX410 card inside real firmware.
// It creates one controller handle with a device path of its own (a vendor hardware node, so
// nothing takes it for a real PCI function), an EFI_PCI_IO_PROTOCOL backed by the device
// model, and the emulator protocol through which tests look at the device. It binds nothing
// itself; the firmware's ConnectController offers the handle to Tav410Dxe.
#include "Library/BaseMemoryLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Library/UefiDriverEntryPoint.h"
#include "Protocol/DevicePath.h"
#include "Protocol/PciIo.h"
#include "Tav410EmulatorProtocol.h"
#include "Tx410Device.h"
#include "Tx410PciIo.h"

namespace {

// Identifies the emulated card in device paths: VenHw(this GUID).
#define TAV410_EMULATED_CONTROLLER_GUID              \
  {                                                  \
    0x0b1d6a52, 0x7e3f, 0x4c08, {                    \
      0xa6, 0x9d, 0x51, 0xe2, 0x3c, 0x77, 0x0f, 0x41 \
    }                                                \
  }

#pragma pack(push, 1)
struct EMULATED_CONTROLLER_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(EMULATED_CONTROLLER_DEVICE_PATH) == 24, "device path layout");

constexpr UINT64 kPageSize = 4096;
// 64 Ki records keep the latest mode set and the Blt calls after it.
constexpr UINTN kTraceCapacity = 65536;
// Where GetLocation says the card sits: a bus the firmware's own enumeration never uses.
constexpr tx410::PciLocation kLocation = {0, 0xFE, 0, 0};

struct EMULATOR_CONTEXT {
  TAV410_EMULATOR_PROTOCOL Protocol;  // first: the protocol functions find the context from it
  EMULATED_CONTROLLER_DEVICE_PATH DevicePath;
  tx410::Tx410Device *Device;
  tx410::Tx410PciIo *PciIo;
  tx410::Tx410TraceRecord *Trace;
};

EMULATOR_CONTEXT *FromProtocol(TAV410_EMULATOR_PROTOCOL *This) {
  return (EMULATOR_CONTEXT *)This;
}

EFI_STATUS EFIAPI ReadFrameBuffer(TAV410_EMULATOR_PROTOCOL *This, UINT64 Offset, UINTN Length, VOID *Buffer) {
  if (Buffer == NULL || Offset > This->FrameBufferSize || Length > This->FrameBufferSize - Offset) {
    return EFI_INVALID_PARAMETER;
  }
  CopyMem(Buffer, FromProtocol(This)->Device->FrameBuffer() + Offset, Length);
  return EFI_SUCCESS;
}

UINTN EFIAPI TraceCount(TAV410_EMULATOR_PROTOCOL *This, UINT64 *Dropped) {
  tx410::Tx410Device *Device = FromProtocol(This)->Device;
  if (Dropped != NULL) {
    *Dropped = Device->TraceDropped();
  }
  return Device->TraceCount();
}

EFI_STATUS EFIAPI TraceEntry(TAV410_EMULATOR_PROTOCOL *This, UINTN Index,
                             TAV410_EMULATOR_TRACE_ENTRY *Entry) {
  tx410::Tx410Device *Device = FromProtocol(This)->Device;
  if (Entry == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Index >= Device->TraceCount()) {
    return EFI_NOT_FOUND;
  }
  const tx410::Tx410TraceRecord &Record = Device->TraceAt(Index);
  ZeroMem(Entry, sizeof(*Entry));
  Entry->Offset = Record.Offset;
  Entry->Value = Record.Value;
  Entry->Count = Record.Count;
  Entry->Bar = Record.Bar;
  Entry->Width = Record.Width;
  static_assert((UINT8)tx410::TraceKind::Read == Tav410EmulatorTraceRead &&
                    (UINT8)tx410::TraceKind::Write == Tav410EmulatorTraceWrite &&
                    (UINT8)tx410::TraceKind::Delay == Tav410EmulatorTraceDelay &&
                    (UINT8)tx410::TraceKind::Phase == Tav410EmulatorTracePhase,
                "the device model's record kinds are the protocol's");
  Entry->Kind = (UINT8)Record.Kind;
  return EFI_SUCCESS;
}

VOID EFIAPI ClearTrace(TAV410_EMULATOR_PROTOCOL *This) {
  FromProtocol(This)->Device->ClearTrace();
}

UINT32 EFIAPI PeekRegister(TAV410_EMULATOR_PROTOCOL *This, UINT64 Offset) {
  if (Offset >= tx410::TX410_REGISTER_FILE_SIZE || (Offset & 3) != 0) {
    return 0xFFFFFFFF;
  }
  return FromProtocol(This)->Device->PeekRegister(Offset);
}

EFI_STATUS CreateEmulatedController() {
  // BAR 0 below 4 GiB, as a 32-bit BAR would place it.
  EFI_PHYSICAL_ADDRESS FrameBuffer = 0xFFFFFFFF;
  const UINTN Pages = (UINTN)(tx410::TX410_FRAME_BUFFER_SIZE / kPageSize);
  EFI_STATUS Status = gBS->AllocatePages(AllocateMaxAddress, EfiBootServicesData, Pages, &FrameBuffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Context = (EMULATOR_CONTEXT *)AllocateZeroPool(sizeof(EMULATOR_CONTEXT));
  // The device and PCI I/O objects have no constructors: zeroed pool is their initial state.
  auto *Device = (tx410::Tx410Device *)AllocateZeroPool(sizeof(tx410::Tx410Device));
  auto *PciIo = (tx410::Tx410PciIo *)AllocateZeroPool(sizeof(tx410::Tx410PciIo));
  auto *Trace = (tx410::Tx410TraceRecord *)AllocateZeroPool(kTraceCapacity * sizeof(tx410::Tx410TraceRecord));
  if (Context == NULL || Device == NULL || PciIo == NULL || Trace == NULL) {
    return EFI_OUT_OF_RESOURCES;  // boot services reclaim the rest when the image fails
  }
  ZeroMem((VOID *)(UINTN)FrameBuffer, (UINTN)tx410::TX410_FRAME_BUFFER_SIZE);

  Device->Initialize(tx410::Tx410Identity{}, (VOID *)(UINTN)FrameBuffer, tx410::TX410_FRAME_BUFFER_SIZE);
  Device->SetTraceBuffer(Trace, kTraceCapacity, tx410::TraceOverflow::Ring);
  Device->EnableTrace(true);
  PciIo->Initialize(Device, tx410::TX410_DEFAULT_SUPPORTED_ATTRIBUTES, kLocation);

  Context->Device = Device;
  Context->PciIo = PciIo;
  Context->Trace = Trace;
  Context->DevicePath.Vendor.Header.Type = HARDWARE_DEVICE_PATH;
  Context->DevicePath.Vendor.Header.SubType = HW_VENDOR_DP;
  Context->DevicePath.Vendor.Header.Length[0] = sizeof(VENDOR_DEVICE_PATH);
  Context->DevicePath.Vendor.Guid = TAV410_EMULATED_CONTROLLER_GUID;
  Context->DevicePath.End.Type = END_DEVICE_PATH_TYPE;
  Context->DevicePath.End.SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Context->DevicePath.End.Length[0] = sizeof(EFI_DEVICE_PATH_PROTOCOL);

  TAV410_EMULATOR_PROTOCOL &Protocol = Context->Protocol;
  Protocol.Revision = TAV410_EMULATOR_PROTOCOL_REVISION;
  Protocol.FrameBufferBase = Device->BarAddress(tx410::TX410_FRAME_BUFFER_BAR);
  Protocol.FrameBufferSize = Device->BarSize(tx410::TX410_FRAME_BUFFER_BAR);
  Protocol.ReadFrameBuffer = ReadFrameBuffer;
  Protocol.TraceCount = TraceCount;
  Protocol.TraceEntry = TraceEntry;
  Protocol.ClearTrace = ClearTrace;
  Protocol.PeekRegister = PeekRegister;

  EFI_HANDLE Controller = NULL;
  Status = gBS->InstallMultipleProtocolInterfaces(
      &Controller, &gEfiDevicePathProtocolGuid, &Context->DevicePath, &gEfiPciIoProtocolGuid,
      PciIo->Protocol(), &gTav410EmulatorProtocolGuid, &Context->Protocol, NULL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Protocol.ControllerHandle = Controller;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ProcessModuleEntryPointList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return CreateEmulatedController();
}
