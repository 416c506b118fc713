// EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL: a text console (the system table's ConOut).
#pragma once

#include "Uefi/UefiBaseType.h"

// Drives a character-cell screen through a table of functions, each taking the interface as its
// first argument. Callers set a colour attribute and cursor position, then write NUL-terminated
// CHAR16 strings; the driver records the resulting state in the structure behind Mode, which
// callers just read.
#define EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID         \
  {                                                  \
    0x387477c2, 0x69c7, 0x11d2, {                    \
      0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b \
    }                                                \
  }
extern EFI_GUID gEfiSimpleTextOutProtocolGuid;

// Attributes: foreground in bits 0-3, background in bits 4-6.
#define EFI_BLACK 0x00
#define EFI_BLUE 0x01
#define EFI_LIGHTGRAY 0x07
#define EFI_YELLOW 0x0E
#define EFI_WHITE 0x0F
#define EFI_BACKGROUND_BLACK 0x00
#define EFI_BACKGROUND_BLUE 0x10
// Takes two plain colour numbers: yellow on blue is 0x0E | (0x01 << 4) = 0x1E. The EFI_BACKGROUND_
// values are already shifted, so OR them in directly; passed here, 0x10 would become 0x100,
// outside the attribute bits.
constexpr UINTN EFI_TEXT_ATTR(UINTN Foreground, UINTN Background) {
  return Foreground | (Background << 4);
}

struct SIMPLE_TEXT_OUTPUT_MODE {
  INT32 MaxMode;
  INT32 Mode;
  INT32 Attribute;
  INT32 CursorColumn;
  INT32 CursorRow;
  // One byte, followed by 3 of padding that round the size from 21 to 24.
  BOOLEAN CursorVisible;
};
static_assert(sizeof(SIMPLE_TEXT_OUTPUT_MODE) == 24, "text mode layout");

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_STATUS(EFIAPI *Reset)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification);
  EFI_STATUS(EFIAPI *OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
  EFI_STATUS(EFIAPI *TestString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
  // Columns and Rows are outputs in character cells. A mode number below MaxMode may still be
  // unsupported, so check the status.
  EFI_STATUS(EFIAPI *QueryMode)
  (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns, UINTN *Rows);
  EFI_STATUS(EFIAPI *SetMode)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber);
  EFI_STATUS(EFIAPI *SetAttribute)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute);
  EFI_STATUS(EFIAPI *ClearScreen)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);
  EFI_STATUS(EFIAPI *SetCursorPosition)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row);
  EFI_STATUS(EFIAPI *EnableCursor)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible);
  SIMPLE_TEXT_OUTPUT_MODE *Mode;
};
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, ClearScreen) == 48, "text output layout");
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 80, "text output layout");
