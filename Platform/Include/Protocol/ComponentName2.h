// EFI_COMPONENT_NAME2_PROTOCOL: as EFI_COMPONENT_NAME_PROTOCOL, languages as RFC 4646 tags.
#pragma once

#include "Protocol/ComponentName.h"

// clang-format off
#define EFI_COMPONENT_NAME2_PROTOCOL_GUID \
  { 0x6a7a5cff, 0xe8d9, 0x4f70, { 0xba, 0xda, 0x75, 0xab, 0x30, 0x25, 0xce, 0x14 } }
// clang-format on
extern EFI_GUID gEfiComponentName2ProtocolGuid;

// The members have the same types as in EFI_COMPONENT_NAME_PROTOCOL, which lets one pair
// of functions serve both interfaces.
typedef EFI_COMPONENT_NAME_PROTOCOL EFI_COMPONENT_NAME2_PROTOCOL;
