// Processor I/O-port access. In the host build these reach the simulation's devices.
#pragma once

#include "Uefi/UefiBaseType.h"

UINT8 IoRead8(UINTN Port);
UINT8 IoWrite8(UINTN Port, UINT8 Value);
