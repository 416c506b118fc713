/*
 * Searches the handles carrying PCI I/O for the TX410's identifiers and records the first match.
 * Found is cleared up front, so a NULL PciIo both keeps the loop going and means failure at the
 * end. BAR addresses come from the configuration header.
 */
#include "Tx410PciFunction.h"

#include "Library/UefiBootServicesTableLib.h"
#include "Tx410Identity.h"

bool FindTx410PciFunction(TX410_PCI_FUNCTION *Found) {
  *Found = {};
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, NULL, &Count, &Handles))) {
    return false;
  }
  for (UINTN I = 0; I < Count && Found->PciIo == NULL; I++) {
    EFI_PCI_IO_PROTOCOL *PciIo = NULL;
    UINT32 Header[6] = {};  // the identifiers, three words, then the first two BARs
    // Six 32-bit reads from offset 0 reach 0x17, so Header[4] is the BAR at 0x10.
    if (EFI_ERROR(gBS->HandleProtocol(Handles[I], &gEfiPciIoProtocolGuid, (VOID **)&PciIo)) ||
        EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, 0, 6, Header)) ||
        Header[0] != (tx410::TX410_VENDOR_ID | (UINT32)tx410::TX410_DEVICE_ID << 16)) {
      continue;
    }
    UINTN Segment = 0;
    Found->Handle = Handles[I];
    Found->PciIo = PciIo;
    PciIo->GetLocation(PciIo, &Segment, &Found->Bus, &Found->Device, &Found->Function);
    // The low four bits of a memory BAR are its type flags.
    Found->Bar0 = Header[4 + tx410::TX410_FRAME_BUFFER_BAR] & ~0xFu;
    Found->Bar1 = Header[4 + tx410::TX410_REGISTER_BAR] & ~0xFu;
  }
  // Frees only the handle array; the handle and interface kept in Found stay usable.
  gBS->FreePool(Handles);
  return Found->PciIo != NULL;
}
