// The time one Start of our driver takes on the real stack: the controller is disconnected
// and connected again through the firmware, and the time-stamp counter is read when the
// firmware calls Start, when GOP is installed on the controller, and when Start returns.
#pragma once

#include "Uefi/UefiBaseType.h"

void MeasureStart(EFI_HANDLE Controller);
