// Processor and string helpers.
#pragma once

#include "Uefi/UefiBaseType.h"

// Halts the processor for good. The host build replaces it with the simulation's halt
// (which tests can trap); the firmware build spins.
void CpuDeadLoop();

UINTN StrLen(const CHAR16 *String);
UINTN AsciiStrLen(const CHAR8 *String);
// Compares at most Length characters; 0 when equal.
INTN AsciiStrnCmp(const CHAR8 *First, const CHAR8 *Second, UINTN Length);
INTN StrCmp(const CHAR16 *First, const CHAR16 *Second);
