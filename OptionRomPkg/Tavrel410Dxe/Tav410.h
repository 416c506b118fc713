// Tav410Dxe's entry point and driver binding: the records it installs on its image handle,
// and Supported, Start and Stop (which claim the PCI identity of Tx410Identity.h).
#pragma once

#include "Protocol/DevicePath.h"
#include "Protocol/DriverBinding.h"
#include "Protocol/DriverSupportedEfiVersion.h"
#include "Uefi/UefiSpec.h"

// What Start prints first; also what `tav410 --version` reports.
#define TAV410_VERSION_TEXT "1.00.01.00"

extern EFI_DRIVER_BINDING_PROTOCOL gTav410DriverBinding;
extern EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL gTav410DriverSupportedEfiVersion;

EFI_STATUS EFIAPI InitializeTav410(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI Tav410ControllerDriverSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                                  EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI Tav410ControllerDriverStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                              EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI Tav410ControllerDriverStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                             UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer);
