// EFI_COMPONENT_NAME_PROTOCOL: driver and controller names, languages as ISO 639-2 codes.
#pragma once

#include "Uefi/UefiBaseType.h"

// clang-format off
#define EFI_COMPONENT_NAME_PROTOCOL_GUID \
  { 0x107a772c, 0xd5e1, 0x11d4, { 0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d } }
// clang-format on
extern EFI_GUID gEfiComponentNameProtocolGuid;

// Declared ahead because the two function types below take a pointer to this structure, while the
// structure itself holds members of those types.
struct EFI_COMPONENT_NAME_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_COMPONENT_NAME_GET_DRIVER_NAME)(EFI_COMPONENT_NAME_PROTOCOL *This,
                                                               CHAR8 *Language, CHAR16 **DriverName);
// ChildHandle is optional: NULL asks for the name of the controller itself, any other value for
// that of the child a bus driver made on it.
typedef EFI_STATUS(EFIAPI *EFI_COMPONENT_NAME_GET_CONTROLLER_NAME)(EFI_COMPONENT_NAME_PROTOCOL *This,
                                                                   EFI_HANDLE ControllerHandle,
                                                                   EFI_HANDLE ChildHandle, CHAR8 *Language,
                                                                   CHAR16 **ControllerName);

struct EFI_COMPONENT_NAME_PROTOCOL {
  EFI_COMPONENT_NAME_GET_DRIVER_NAME GetDriverName;
  EFI_COMPONENT_NAME_GET_CONTROLLER_NAME GetControllerName;
  CHAR8 *SupportedLanguages;
};
// Three 8-byte pointers without padding, so this holds just on 64-bit targets.
static_assert(sizeof(EFI_COMPONENT_NAME_PROTOCOL) == 24, "component name layout");
