// What the driver marks in the device's trace: the phases of the bring-up and of a mode set.
#pragma once

#include "Uefi/UefiBaseType.h"

// The phases of the bring-up and of a mode set, in the order they run. The driver marks where
// each begins (Tav410MarkPhase); the shipped image marks nothing, the host build records a
// marker in the device's trace.
enum TAV410_PHASE : UINT8 {
  Tav410PhaseBringUp = 1,       // the one-time bring-up of a controller
  Tav410PhasePowerDown,         // a mode set: both channels switched off
  Tav410PhaseHdmi,              // the HDMI transmitter prepared and programmed
  Tav410PhaseDisplayChannel,    // the pixel clock and display channel 0 (only with a timing)
  Tav410PhaseFrameBufferClear,  // the 32 MiB clear
  Tav410PhasePowerUp,           // both channels ramped on
};
