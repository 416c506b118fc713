// Checks on a TX410 PCI function past the driver: the registers a mode set leaves, read back
// through the function's own PCI I/O (BAR 1, and the HDMI core through HDMI_PORT), the frame
// rate that DC0_CONTROL's vertical-sync bit shows against the firmware's timer, and the time
// a mode set takes.
#pragma once

#include "Protocol/PciIo.h"

// One 32-bit register of BAR 1 through the function's PCI I/O; a read that fails gives all
// ones, as a bus with no answer would.
UINT32 ReadChipRegister(EFI_PCI_IO_PROTOCOL *PciIo, UINT64 Offset);
void WriteChipRegister(EFI_PCI_IO_PROTOCOL *PciIo, UINT64 Offset, UINT32 Value);

// The registers of GOP mode Mode (0-3) as a completed mode set leaves them; one check.
void CheckModeRegisters(EFI_PCI_IO_PROTOCOL *PciIo, UINT32 Mode);

// Counts the vertical-sync bit's rising edges for a second of the firmware's timer and
// checks the rate against GOP mode Mode's timing; one check, with the figures, or a NOTE
// line when the host held the machine up so long that most pulses went unseen.
void MeasureFrameRate(EFI_PCI_IO_PROTOCOL *PciIo, UINT32 Mode);

// The frame rate of GOP mode Mode's timing, in 1/1000 Hz.
UINT32 ModeFrameRateMilliHz(UINT32 Mode);

// The processor's time-stamp counter, and its ticks per second (measured once against the
// firmware's timer).
UINT64 ReadTimeStamp();
UINT64 TimeStampsPerSecond();
