// Diagnostics on the serial port, and assertions that halt.
#include "Library/DebugLib.h"

#include <stdarg.h>

#include "Library/BaseLib.h"
#include "Library/PrintLib.h"
#include "Library/SerialPortLib.h"

// Formats each message into a stack buffer, so nothing is allocated, and sends it to the serial
// port without its NUL; longer text is cut off.
void DebugPrint(UINTN ErrorLevel, const CHAR8 *Format, ...) {
  // One bit in common with the mask is enough to print.
  if ((ErrorLevel & DEBUG_PRINT_LEVEL_MASK) == 0) {
    return;
  }
  CHAR8 Message[MAX_DEBUG_MESSAGE_LENGTH + 1];
  va_list Marker;
  va_start(Marker, Format);
  UINTN Length = AsciiVSPrint(Message, sizeof(Message), Format, Marker);
  va_end(Marker);
  SerialPortWrite((const UINT8 *)Message, Length);
}

void DebugAssert(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description) {
  CHAR8 Message[MAX_DEBUG_MESSAGE_LENGTH + 1];
  UINTN Length =
      AsciiSPrint(Message, sizeof(Message), "ASSERT %a(%d): %a\n", FileName, (int)LineNumber, Description);
  SerialPortWrite((const UINT8 *)Message, Length);
  // The message goes out first, since the halt does not return.
  CpuDeadLoop();
}
