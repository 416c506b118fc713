// The register access layer: BAR 1 reads and writes, the busy-wait delay, and the HDMI core's
// registers through its index/data port and control register, with the control shadow.
#pragma once

#include "Tav410Private.h"

// Shared by every controller the driver runs: the HDMI core's last control value.
extern UINT8 mHdmiControlShadow;

UINT32 Tav410RegRead(TAV410_PRIVATE_DATA *Private, UINT64 Offset);
VOID Tav410RegWrite(TAV410_PRIVATE_DATA *Private, UINT64 Offset, UINT32 Value);
VOID Tav410Delay(UINT8 Count);
VOID Tav410HdmiWrite(TAV410_PRIVATE_DATA *Private, UINT8 Index, UINT8 Value);
UINT8 Tav410HdmiRead(TAV410_PRIVATE_DATA *Private, UINT8 Index);
VOID Tav410HdmiWriteLatched(TAV410_PRIVATE_DATA *Private, UINT8 Index, UINT8 Value);
VOID Tav410HdmiSetControl(TAV410_PRIVATE_DATA *Private, UINT8 Value);
