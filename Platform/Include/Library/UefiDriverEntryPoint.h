// The image entry point: library constructors first, then the module's own entry point.
#pragma once

#include "Uefi/UefiSpec.h"

// The entry point that the image header names; defined by the platform layer.
extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Runs every library constructor of the image, in dependency order.
void ProcessLibraryConstructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Defined once by each module: calls the module's own entry point and returns its status.
EFI_STATUS ProcessModuleEntryPointList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
