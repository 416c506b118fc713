// Observation points that cost nothing in the shipped image. The host build lets the
// simulation see what the driver spends where no device could see it (busy-wait delays).
#pragma once

#include "Uefi/UefiBaseType.h"

#if defined(TAV410_HOST_BUILD)
void InstrumentDelayUnits(UINT8 Count);
#else
inline void InstrumentDelayUnits(UINT8) {}
#endif
