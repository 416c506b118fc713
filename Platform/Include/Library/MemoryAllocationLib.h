// Boot-services pool (EfiBootServicesData) through gBS.
#pragma once

#include "Uefi/UefiBaseType.h"

VOID *AllocatePool(UINTN AllocationSize);      // NULL on failure
VOID *AllocateZeroPool(UINTN AllocationSize);  // NULL on failure
VOID FreePool(VOID *Buffer);                   // asserts that the release succeeded
