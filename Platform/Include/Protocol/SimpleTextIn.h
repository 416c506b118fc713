// EFI_SIMPLE_TEXT_INPUT_PROTOCOL: a keyboard console (the system table's ConIn).
#pragma once

#include "Uefi/UefiBaseType.h"

// Describes keys and the console that delivers them: wait on WaitForKey, then call ReadKeyStroke,
// which returns EFI_NOT_READY instead of blocking when no key is pending.
struct EFI_INPUT_KEY {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
};
static_assert(sizeof(EFI_INPUT_KEY) == 4, "input key layout");

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  EFI_STATUS(EFIAPI *Reset)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI *ReadKeyStroke)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key);
  EFI_EVENT WaitForKey;
};
static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL) == 24, "text input layout");
