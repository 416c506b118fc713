// EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL: the UEFI revision the driver was written for.
#pragma once

#include "Uefi/UefiBaseType.h"

// clang-format off
#define EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL_GUID \
  { 0x5c198761, 0x16a8, 0x4e69, { 0x97, 0x2c, 0x89, 0xd6, 0x79, 0x54, 0xf8, 0x1d } }
// clang-format on
extern EFI_GUID gEfiDriverSupportedEfiVersionProtocolGuid;

struct EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL {
  UINT32 Length;
  UINT32 FirmwareVersion;  // major revision in bits 16-31, minor in bits 0-15
};
static_assert(sizeof(EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL) == 8, "supported version layout");
