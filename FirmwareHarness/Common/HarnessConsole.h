// The console of the harness images: formatted lines on the system table's ConOut (which the
// firmware mirrors to the serial port), one PASS or FAIL line per check, and a key from ConIn
// (the serial port's too) for a host that holds the image at a point of its run.
#pragma once

#include "Uefi/UefiBaseType.h"

// The word that starts every line of this image ("TAV410-PROBE"), set once at entry.
void SetReportTag(const CHAR8 *Tag);

// PrintLib formats; "\n" becomes "\r\n".
void ConsolePrint(const CHAR8 *Format, ...);

// Prints "<tag>: PASS <text>" or "<tag>: FAIL <text>" and returns Passed.
bool ReportCheck(bool Passed, const CHAR8 *Format, ...);

// Checks reported as failed so far.
UINTN FailedCheckCount();

// A key from the console, or false when none came within Seconds.
bool WaitForKey(UINT64 Seconds);
