#include "HarnessConsole.h"

#include <stdarg.h>

#include "Library/PrintLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Protocol/SimpleTextOut.h"

namespace {

const CHAR8 *mTag = "TAV410";
UINTN mFailedChecks = 0;

void WriteAscii(const CHAR8 *Text) {
  // Converted in short runs so that the stack frame stays small.
  CHAR16 Wide[128];
  UINTN Used = 0;
  for (const CHAR8 *C = Text;; C++) {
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
    Wide[Used++] = (CHAR16)(UINT8)*C;
  }
}

void VPrint(const CHAR8 *Format, va_list Marker) {
  CHAR8 Line[320];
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
