// The machine's TX410 PCI function as the firmware's PCI bus driver published it: its handle,
// its PCI I/O, where it sits and the BAR addresses the firmware assigned.
#pragma once

#include "Protocol/PciIo.h"

struct TX410_PCI_FUNCTION {
  EFI_HANDLE Handle;
  EFI_PCI_IO_PROTOCOL *PciIo;
  UINTN Bus, Device, Function;
  UINT32 Bar0, Bar1;  // 32-bit memory BARs, type bits cleared
};

// The first PCI function with the TX410's identifiers; false when there is none.
bool FindTx410PciFunction(TX410_PCI_FUNCTION *Found);
