// The first serial port: a 16550 UART at I/O 0x3F8, 115200 8N1.
#pragma once

#include "Uefi/UefiBaseType.h"

#define SERIAL_PORT_BASE 0x3F8

EFI_STATUS SerialPortInitialize();
UINTN SerialPortWrite(const UINT8 *Buffer, UINTN NumberOfBytes);
