// Memory fill and copy.
#pragma once

#include "Uefi/UefiBaseType.h"

VOID *ZeroMem(VOID *Buffer, UINTN Length);
VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value);
VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length);  // overlap allowed
INTN CompareMem(const VOID *First, const VOID *Second, UINTN Length);
