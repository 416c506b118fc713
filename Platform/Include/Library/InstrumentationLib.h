// Observation points that cost nothing in the shipped image. The host build lets the
// simulation see what the driver spends where no device could see it (busy-wait delays),
// and where each phase of the driver's work on a device begins, so that tools can split a
// register trace into phases without reading meaning into register values.
#pragma once

#include "Uefi/UefiBaseType.h"

#if defined(TAV410_HOST_BUILD)
// Notes a busy-wait of Count units and returns how many units the loop is to spend: Count,
// unless the simulation runs with delays that take no time (the fuzzers, where a delay's only
// effect, its length, is not observable and would dominate every mode set).
UINT8 InstrumentDelayUnits(UINT8 Count);
// The driver begins Phase (a number of its own) on the device it reaches through Device
// (its PCI I/O interface); the simulation puts a marker into that device's trace.
void InstrumentPhase(const VOID *Device, UINT8 Phase);
#else
inline UINT8 InstrumentDelayUnits(UINT8 Count) {
  return Count;
}
inline void InstrumentPhase(const VOID *, UINT8) {}
#endif
