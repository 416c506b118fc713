// Formatted printing into ASCII buffers. Formats: %a %s %c %d %u %x %X %r %p %%, with the
// flags '0', '-', 'l', 'L' and a field width (also '*').
#pragma once

#include <stdarg.h>

#include "Uefi/UefiBaseType.h"

// Writes at most BufferSize - 1 characters and a terminating NUL; returns the characters
// written, NUL excluded.
UINTN AsciiVSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, va_list Marker);
UINTN AsciiSPrint(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...);
// The text of a status as %r prints it ("Success", "Unsupported", ...).
const CHAR8 *EfiStatusText(EFI_STATUS Status);
