#include "Adapters.h"

#include "HarnessConsole.h"
#include "Library/UefiBootServicesTableLib.h"
#include "OurDriver.h"
#include "Protocol/GraphicsOutput.h"
#include "Protocol/SimpleTextOut.h"

namespace {

// The GOPs of devices; the console splitter's own GOP has no device path and is left out.
void ReportGops() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(
          gBS->LocateHandleBuffer(ByProtocol, &gEfiGraphicsOutputProtocolGuid, NULL, &Count, &Handles))) {
    ConsolePrint("TAV410-PROBE: ADAPTER no GOP in the firmware\n");
    return;
  }
  for (UINTN I = 0; I < Count; I++) {
    CHAR16 *Path = DevicePathText(Handles[I]);
    EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = NULL;
    if (Path == NULL ||
        EFI_ERROR(gBS->HandleProtocol(Handles[I], &gEfiGraphicsOutputProtocolGuid, (VOID **)&Gop))) {
      continue;
    }
    // The graphics console puts its text output on the handle of the GOP it draws on.
    VOID *Text = NULL;
    const bool Console = !EFI_ERROR(gBS->HandleProtocol(Handles[I], &gEfiSimpleTextOutProtocolGuid, &Text));
    ConsolePrint("TAV410-PROBE: ADAPTER GOP %s: %dx%d, graphics console %a\n", Path,
                 Gop->Mode->Info->HorizontalResolution, Gop->Mode->Info->VerticalResolution,
                 Console ? "on it" : "not on it");
    gBS->FreePool(Path);
  }
  gBS->FreePool(Handles);
}

// How many agents hold the function's PCI I/O BY_DRIVER: a driver that claimed it and kept it.
UINTN DriversHoldingPciIo(EFI_HANDLE Handle) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = NULL;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Handle, &gEfiPciIoProtocolGuid, &Entries, &Count))) {
    return 0;
  }
  UINTN Holding = 0;
  for (UINTN I = 0; I < Count; I++) {
    Holding += (Entries[I].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 ? 1 : 0;
  }
  gBS->FreePool(Entries);
  return Holding;
}

}  // namespace

void ReportAdapters(const TX410_PCI_FUNCTION &Tx410) {
  ReportGops();
  VOID *Gop = NULL;
  const bool HasGop = !EFI_ERROR(gBS->HandleProtocol(Tx410.Handle, &gEfiGraphicsOutputProtocolGuid, &Gop));
  UINT64 Attributes = 0;
  const EFI_STATUS Got = Tx410.PciIo->Attributes(Tx410.PciIo, EfiPciIoAttributeOperationGet, 0, &Attributes);
  UINT16 Command = 0xFFFF;
  Tx410.PciIo->Pci.Read(Tx410.PciIo, EfiPciIoWidthUint16, 4, 1, &Command);
  // What our driver's Supported answers now: Success for a free controller, Already Started
  // while one of its instances runs it.
  EFI_DRIVER_BINDING_PROTOCOL *Binding = OurDriverBinding();
  const EFI_STATUS Supported =
      Binding != NULL ? Binding->Supported(Binding, Tx410.Handle, NULL) : EFI_NOT_FOUND;
  ConsolePrint(
      "TAV410-PROBE: ADAPTER TX410 %02x:%02x.%x: GOP %a, PCI I/O held by %d driver(s), attributes "
      "0x%lx (%r), command 0x%04x, Supported of our driver: %r\n",
      (UINT32)Tx410.Bus, (UINT32)Tx410.Device, (UINT32)Tx410.Function, HasGop ? "yes" : "no",
      (UINT32)DriversHoldingPciIo(Tx410.Handle), Attributes, Got, Command, Supported);
}
