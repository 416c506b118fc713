// Times the four Blt operations through our GOP and through the firmware's own GOP of QEMU's
// standard VGA, with the processor's time-stamp counter, and prints the figures.
#pragma once

#include "Protocol/GraphicsOutput.h"

void MeasureBltAgainstFirmwareGop(EFI_HANDLE OurController, EFI_GRAPHICS_OUTPUT_PROTOCOL *Ours);
