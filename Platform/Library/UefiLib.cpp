// Driver-model helpers: the one-call registration of a driver and the language lookup
// that component-name interfaces answer through.
#include "Library/UefiLib.h"

#include "Library/BaseLib.h"
#include "Library/DebugLib.h"
#include "Library/UefiBootServicesTableLib.h"

EFI_STATUS EfiLibInstallDriverBindingComponentName2(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                                                    EFI_DRIVER_BINDING_PROTOCOL *DriverBinding,
                                                    EFI_HANDLE DriverBindingHandle,
                                                    EFI_COMPONENT_NAME_PROTOCOL *ComponentName,
                                                    EFI_COMPONENT_NAME2_PROTOCOL *ComponentName2) {
  DriverBinding->ImageHandle = ImageHandle;
  DriverBinding->DriverBindingHandle = DriverBindingHandle;
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &DriverBinding->DriverBindingHandle, &gEfiDriverBindingProtocolGuid, DriverBinding,
      &gEfiComponentNameProtocolGuid, ComponentName, &gEfiComponentName2ProtocolGuid, ComponentName2, NULL);
  ASSERT_EFI_ERROR_AT("UefiLib", __LINE__, Status);
  return Status;
}

namespace {

constexpr UINTN kIso639CodeLength = 3;

// One code of a ';'-separated list: Start and Length; runs of ';' are one separator.
struct LanguageCode {
  const CHAR8 *Start;
  UINTN Length;
};

// Finds the code at or after *Cursor and moves *Cursor past it; false at the list's end.
bool NextCode(const CHAR8 **Cursor, LanguageCode *Code) {
  const CHAR8 *Position = *Cursor;
  while (*Position == ';') {
    Position++;
  }
  if (*Position == 0) {
    *Cursor = Position;
    return false;
  }
  Code->Start = Position;
  while (*Position != 0 && *Position != ';') {
    Position++;
  }
  Code->Length = (UINTN)(Position - Code->Start);
  *Cursor = Position;
  return true;
}

// ISO 639-2 lists are codes of three letters with no separator; Language matches one on
// its first three characters, so "engx" is accepted where "eng" is offered.
bool IsIso639LanguageOffered(const CHAR8 *Language, const CHAR8 *SupportedLanguages) {
  for (const CHAR8 *Code = SupportedLanguages; Code[0] != 0 && Code[1] != 0 && Code[2] != 0;
       Code += kIso639CodeLength) {
    if (AsciiStrnCmp(Language, Code, kIso639CodeLength) == 0) {
      return true;
    }
  }
  return false;
}

// RFC 4646 lists are tags separated by ';'; Language must be one whole tag.
bool IsRfc4646LanguageOffered(const CHAR8 *Language, const CHAR8 *SupportedLanguages) {
  UINTN LanguageLength = AsciiStrLen(Language);
  const CHAR8 *Cursor = SupportedLanguages;
  LanguageCode Code;
  while (NextCode(&Cursor, &Code)) {
    if (Code.Length == LanguageLength && AsciiStrnCmp(Code.Start, Language, Code.Length) == 0) {
      return true;
    }
  }
  return false;
}

// An entry matches when one of its codes equals as many leading characters of Language.
bool EntryMatches(const CHAR8 *EntryLanguages, const CHAR8 *Language) {
  const CHAR8 *Cursor = EntryLanguages;
  LanguageCode Code;
  while (NextCode(&Cursor, &Code)) {
    if (AsciiStrnCmp(Code.Start, Language, Code.Length) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

EFI_STATUS LookupUnicodeString2(const CHAR8 *Language, const CHAR8 *SupportedLanguages,
                                const EFI_UNICODE_STRING_TABLE *UnicodeStringTable, CHAR16 **UnicodeString,
                                BOOLEAN Iso639Language) {
  if (Language == NULL || UnicodeString == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (SupportedLanguages == NULL || UnicodeStringTable == NULL) {
    return EFI_UNSUPPORTED;
  }
  bool Offered = Iso639Language ? IsIso639LanguageOffered(Language, SupportedLanguages)
                                : IsRfc4646LanguageOffered(Language, SupportedLanguages);
  if (!Offered) {
    return EFI_UNSUPPORTED;
  }
  for (const EFI_UNICODE_STRING_TABLE *Entry = UnicodeStringTable; Entry->Language != NULL; Entry++) {
    if (EntryMatches(Entry->Language, Language)) {
      *UnicodeString = (CHAR16 *)Entry->UnicodeString;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}
