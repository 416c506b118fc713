/*
 * Formats ASCII text through PrintLib and hands it to ConOut in widened runs. Checks and plain
 * prints share one path, VPrint into WriteAscii, while the tag and the failure count persist
 * across calls. The key wait races ConIn's event against a timer.
 */
#include "HarnessConsole.h"

#include <stdarg.h>

#include "Library/PrintLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Protocol/SimpleTextIn.h"
#include "Protocol/SimpleTextOut.h"

namespace {

const CHAR8 *mTag = "TAV410";
UINTN mFailedChecks = 0;

void WriteAscii(const CHAR8 *Text) {
  // Converted in short runs so that the stack frame stays small.
  CHAR16 Wide[128];
  UINTN Used = 0;
  for (const CHAR8 *C = Text;; C++) {
    // Flushes from 125 characters on: at 124 a newline still adds two, putting the terminator at
    // index 126 of 128.
    if (*C == '\0' || Used + 3 >= sizeof(Wide) / sizeof(Wide[0])) {
      Wide[Used] = 0;
      gST->ConOut->OutputString(gST->ConOut, Wide);
      Used = 0;
      if (*C == '\0') {
        return;
      }
    }
    if (*C == '\n') {
      Wide[Used++] = u'\r';
    }
    // Without the UINT8 step a signed byte 0xE9 would widen to 0xFFE9 instead of 0x00E9.
    Wide[Used++] = (CHAR16)(UINT8)*C;
  }
}

void VPrint(const CHAR8 *Format, va_list Marker) {
  CHAR8 Line[320];
  // Output past 319 characters is cut off.
  AsciiVSPrint(Line, sizeof(Line), Format, Marker);
  WriteAscii(Line);
}

}  // namespace

void SetReportTag(const CHAR8 *Tag) {
  mTag = Tag;
}

void ConsolePrint(const CHAR8 *Format, ...) {
  va_list Marker;
  va_start(Marker, Format);
  VPrint(Format, Marker);
  va_end(Marker);
}

bool ReportCheck(bool Passed, const CHAR8 *Format, ...) {
  if (!Passed) {
    mFailedChecks++;
  }
  ConsolePrint("%a: %a ", mTag, Passed ? "PASS" : "FAIL");
  va_list Marker;
  va_start(Marker, Format);
  VPrint(Format, Marker);
  va_end(Marker);
  WriteAscii("\n");
  return Passed;
}

UINTN FailedCheckCount() {
  return mFailedChecks;
}

bool WaitForKey(UINT64 Seconds) {
  constexpr UINT32 EventTimer = 0x80000000;         // EVT_TIMER
  constexpr UINT64 TimerUnitsPerSecond = 10000000;  // SetTimer counts 100 ns
  EFI_EVENT Events[2] = {gST->ConIn->WaitForKey, NULL};
  if (EFI_ERROR(gBS->CreateEvent(EventTimer, 0, NULL, NULL, &Events[1]))) {
    return false;
  }
  gBS->SetTimer(Events[1], TimerRelative, Seconds * TimerUnitsPerSecond);
  // Starts as the timer's index, so a failed wait counts as no key.
  UINTN Index = 1;
  gBS->WaitForEvent(2, Events, &Index);
  gBS->CloseEvent(Events[1]);
  EFI_INPUT_KEY Key;
  return Index == 0 && !EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key));
}
