// Driver-model helpers.
#pragma once

#include "Protocol/ComponentName.h"
#include "Protocol/ComponentName2.h"
#include "Protocol/DriverBinding.h"
#include "Uefi/UefiSpec.h"

struct EFI_UNICODE_STRING_TABLE {
  const CHAR8 *Language;  // language codes separated by ';'; NULL ends the table
  const CHAR16 *UnicodeString;
};

// Sets the binding's ImageHandle and DriverBindingHandle, then installs the driver binding,
// Component Name and Component Name 2 on DriverBindingHandle in one call; asserts success.
EFI_STATUS EfiLibInstallDriverBindingComponentName2(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                                                    EFI_DRIVER_BINDING_PROTOCOL *DriverBinding,
                                                    EFI_HANDLE DriverBindingHandle,
                                                    EFI_COMPONENT_NAME_PROTOCOL *ComponentName,
                                                    EFI_COMPONENT_NAME2_PROTOCOL *ComponentName2);

// Finds the string of Language in Table. Iso639Language TRUE: SupportedLanguages is a run
// of three-letter codes and Language matches on its first three characters; FALSE:
// SupportedLanguages is a ';'-separated list of RFC 4646 tags and Language must equal one.
EFI_STATUS LookupUnicodeString2(const CHAR8 *Language, const CHAR8 *SupportedLanguages,
                                const EFI_UNICODE_STRING_TABLE *UnicodeStringTable, CHAR16 **UnicodeString,
                                BOOLEAN Iso639Language);
