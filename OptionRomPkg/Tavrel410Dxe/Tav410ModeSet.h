// The one-time bring-up of a controller and the hardware half of a mode set, with their
// fixed values and the phases they mark.
#pragma once

#include "Tav410Phases.h"
#include "Tav410Pll.h"
#include "Tav410Private.h"

struct TAV410_REGISTER_SETTING {
  UINT64 Offset;
  UINT32 Value;
  UINT32 Mask;
};

// Registers replaced once at bring-up: two synthesizer words, 25.174 MHz and 28.321 MHz.
inline constexpr TAV410_REGISTER_SETTING mTav410InitRegisters[] = {
    {tav410::PLL_25MHZ::Offset, 0x08E19110, 0xFFFFFFFF},
    {tav410::PLL_28MHZ::Offset, 0x0AE5C330, 0xFFFFFFFF},
};
static_assert(sizeof(mTav410InitRegisters) / sizeof(mTav410InitRegisters[0]) == 2, "two rows");
static_assert(sizeof(TAV410_REGISTER_SETTING) == 16, "offset, value, mask");
static_assert(mTav410InitRegisters[0].Value == tav410::PllControlWordFor(25175000),
              "the first word is the search's 640 x 480 setting");

VOID Tav410HardwareInit(TAV410_PRIVATE_DATA *Private);
VOID Tav410SetHardwareMode(TAV410_PRIVATE_DATA *Private, const TAV410_VIDEO_MODE *VideoMode);

namespace tav410 {

// Every mode set clears the whole frame buffer, in 32-bit words.
constexpr UINTN FRAME_BUFFER_CLEAR_WORDS = TX410_FRAME_BUFFER_SIZE / sizeof(UINT32);

}  // namespace tav410
