// The serial port that diagnostics go to, one per processor: on x86-64 the 16550 UART at I/O
// 0x3F8, 115200 8N1 (Library/X64/); on AArch64 and RISC-V 64 the firmware's Serial I/O
// (Library/SerialIo/).
#pragma once

#include "Uefi/UefiBaseType.h"

EFI_STATUS SerialPortInitialize();
// Returns the bytes sent.
UINTN SerialPortWrite(const UINT8 *Buffer, UINTN NumberOfBytes);
