// Copies and fills that make only naturally aligned accesses: an access of N bytes always sits
// at a multiple of N. AArch64 faults on an unaligned access to device memory, RISC-V 64 may
// fault on one or trap to the machine-mode firmware to emulate it, and a copy may reach a frame
// buffer. Shared by both; plain C++, so that the host tests run them under the sanitizers.
#pragma once

#include "Uefi/UefiBaseType.h"

// Copies Length bytes; the regions may overlap in either direction. Returns Destination.
void *AlignedMove(void *Destination, const void *Source, UINTN Length);
// Sets Length bytes to Value. Returns Buffer.
void *AlignedFill(void *Buffer, UINT8 Value, UINTN Length);
