// The runtime services of the running image, set by the library constructor.
#pragma once

#include "Uefi/UefiSpec.h"

extern EFI_RUNTIME_SERVICES *gRT;

EFI_STATUS UefiRuntimeServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
