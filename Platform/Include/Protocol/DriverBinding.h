// EFI_DRIVER_BINDING_PROTOCOL: how the firmware offers controllers to a UEFI driver.
#pragma once

#include "Protocol/DevicePath.h"

// clang-format off
#define EFI_DRIVER_BINDING_PROTOCOL_GUID \
  { 0x18a031ab, 0xb443, 0x4d1a, { 0xa5, 0xc0, 0x0c, 0x09, 0x26, 0x1e, 0x9f, 0x71 } }
// clang-format on
extern EFI_GUID gEfiDriverBindingProtocolGuid;

struct EFI_DRIVER_BINDING_PROTOCOL;

// Asks whether the driver could manage the controller. It may be called for many controllers, and
// again for one already started, so an implementation has to undo whatever it opens before it
// returns.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_SUPPORTED)(EFI_DRIVER_BINDING_PROTOCOL *This,
                                                         EFI_HANDLE ControllerHandle,
                                                         EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_START)(EFI_DRIVER_BINDING_PROTOCOL *This,
                                                     EFI_HANDLE ControllerHandle,
                                                     EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
// With NumberOfChildren 0 the driver is to release the controller itself; otherwise
// ChildHandleBuffer holds that many child handles to stop first.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_STOP)(EFI_DRIVER_BINDING_PROTOCOL *This,
                                                    EFI_HANDLE ControllerHandle, UINTN NumberOfChildren,
                                                    EFI_HANDLE *ChildHandleBuffer);

struct EFI_DRIVER_BINDING_PROTOCOL {
  EFI_DRIVER_BINDING_SUPPORTED Supported;
  EFI_DRIVER_BINDING_START Start;
  EFI_DRIVER_BINDING_STOP Stop;
  // Ranks drivers that compete for one controller: the firmware tries the higher value first.
  // Three pointers put it at offset 24, and 4 bytes of padding after it bring ImageHandle to 32.
  UINT32 Version;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
};
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, Version) == 24, "driver binding layout");
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, ImageHandle) == 32, "driver binding layout");
static_assert(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 48, "driver binding layout");
