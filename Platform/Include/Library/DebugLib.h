// Diagnostic output to the serial port and assertions.
#pragma once

#include "Uefi/UefiBaseType.h"

#define DEBUG_INIT 0x00000001
#define DEBUG_WARN 0x00000002
#define DEBUG_INFO 0x00000040
#define DEBUG_ERROR 0x80000000

// The levels that reach the port.
#define DEBUG_PRINT_LEVEL_MASK 0x80000042
// Characters of one message, the rest is cut.
#define MAX_DEBUG_MESSAGE_LENGTH 255

void DebugPrint(UINTN ErrorLevel, const CHAR8 *Format, ...);
// Prints "ASSERT %a(%d): %a\n" and halts (CpuDeadLoop).
void DebugAssert(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description);

#define DEBUG(Expression) DebugPrint Expression

// Assertions that report a fixed source name and line, so that the text a board engineer
// sees on the port is stable across edits of the file.
#define ASSERT_AT(FileName, Line, Expression)       \
  do {                                              \
    if (!(Expression)) {                            \
      DebugAssert((FileName), (Line), #Expression); \
    }                                               \
  } while (0)

#define ASSERT_EFI_ERROR_AT(FileName, Line, StatusParameter)                                        \
  do {                                                                                              \
    if (EFI_ERROR(StatusParameter)) {                                                               \
      DebugPrint(DEBUG_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n", (EFI_STATUS)(StatusParameter)); \
      DebugAssert((FileName), (Line), "!EFI_ERROR (Status)");                                       \
    }                                                                                               \
  } while (0)

#define ASSERT(Expression) ASSERT_AT(__FILE__, __LINE__, Expression)
#define ASSERT_EFI_ERROR(StatusParameter) ASSERT_EFI_ERROR_AT(__FILE__, __LINE__, StatusParameter)
