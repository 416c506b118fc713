// A chip that stops answering in a running machine, and answers again: rounds of mode sets on
// the TX410 PCI function, each on the chip as the host left it for that round. The host
// changes the chip (the QEMU device's fault properties) while the probe waits for a key.
#pragma once

#include "Protocol/GraphicsOutput.h"
#include "Protocol/PciIo.h"

// Rounds times: print "AWAIT round R", wait for a key, report what the chip answers (its
// status flag, its vertical sync), then SetMode of every mode, each timed and its registers
// read back, ending in the mode the round began in.
void RunDeadChipRounds(EFI_PCI_IO_PROTOCOL *PciIo, EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, UINT32 Rounds);
