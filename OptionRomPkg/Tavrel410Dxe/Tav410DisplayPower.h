// Switching both display channels on and off, and the vertical-sync wait between the steps.
#pragma once

#include "Tav410Private.h"

VOID Tav410SetDisplayPower(TAV410_PRIVATE_DATA *Private, UINT32 On);
VOID Tav410WaitVerticalSync(TAV410_PRIVATE_DATA *Private);
VOID Tav410PollVsyncStatus(TAV410_PRIVATE_DATA *Private);
