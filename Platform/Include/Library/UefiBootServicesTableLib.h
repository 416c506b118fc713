// The image handle, system table and boot services of the running image, set by the
// library constructor before the module's own entry point runs.
#pragma once

#include "Uefi/UefiSpec.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;

EFI_STATUS UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
