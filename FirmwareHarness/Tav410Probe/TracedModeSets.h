// The mode sets the host holds the card's trace to: Start of the driver the shell loaded onto
// a chip no driver has touched since reset, then SetMode of each other mode and back to mode 0,
// between two keys from the host, which traces the device in between.
#pragma once

#include "Uefi/UefiBaseType.h"

// Prints "TAV410-PROBE: AWAIT trace on" before Start and "TAV410-PROBE: AWAIT trace off" after
// the last mode set, each followed by a wait for the host's key; then one check per call.
void RunTracedModeSets(EFI_HANDLE Controller);
