// String helpers over NUL-terminated ASCII and UCS-2 strings.
#include "Library/BaseLib.h"

// Scans NUL-terminated strings one character at a time: lengths count characters without the NUL,
// and comparisons return the difference of the first unequal pair.
UINTN StrLen(const CHAR16 *String) {
  UINTN Length = 0;
  while (String[Length] != 0) {
    Length++;
  }
  return Length;
}

UINTN AsciiStrLen(const CHAR8 *String) {
  UINTN Length = 0;
  while (String[Length] != 0) {
    Length++;
  }
  return Length;
}

INTN AsciiStrnCmp(const CHAR8 *First, const CHAR8 *Second, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    UINT8 A = (UINT8)First[Index];
    UINT8 B = (UINT8)Second[Index];
    // Stopping at a shared NUL keeps the loop from reading past both strings.
    if (A != B || A == 0) {
      return (INTN)A - (INTN)B;
    }
  }
  return 0;
}

INTN StrCmp(const CHAR16 *First, const CHAR16 *Second) {
  while (*First != 0 && *First == *Second) {
    First++;
    Second++;
  }
  return (INTN)*First - (INTN)*Second;
}
