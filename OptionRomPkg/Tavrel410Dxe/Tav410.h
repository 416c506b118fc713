// Tav410Dxe's entry point and driver binding: the PCI identity it claims, the records it
// installs on its image handle, and Supported, Start and Stop.
#pragma once

#include "Protocol/DevicePath.h"
#include "Protocol/DriverBinding.h"
#include "Protocol/DriverSupportedEfiVersion.h"
#include "Uefi/UefiSpec.h"

// PCI identity of the TX410.
#define TAV410_VENDOR_ID 0x1E5C
#define TAV410_DEVICE_ID 0x0410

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
