// Switching both display channels on and off, one power-ramp bit per vertical sync.
#include "Tav410DisplayPower.h"

#include "Tav410Registers.h"

using namespace tav410;

namespace {

// Channel control registers, switched channel 0 first.
constexpr UINT64 CHANNEL_CONTROL_REGISTERS[] = {DC0_CONTROL::Offset, DC1_CONTROL::Offset};

// The ramp's four bits, from the first to the last written: up from bit 24, down from bit 27.
constexpr UINT32 RAMP_UP[] = {0x1, 0x3, 0x7, 0xF};
constexpr UINT32 RAMP_DOWN[] = {0x8, 0xC, 0xE, 0xF};
constexpr UINT32 RAMP_STEPS = sizeof(RAMP_UP) / sizeof(RAMP_UP[0]);

// Cleared by both switches once the ramp is done.
constexpr UINT32 SETTLE_CLEAR_MASK =
    DC_CONTROL_FIELDS::VsyncStatus::Mask | DC_CONTROL_FIELDS::Bits21To20::Mask;
static_assert(~SETTLE_CLEAR_MASK == 0xFFCFF7FF, "bits 11, 20 and 21");

// A wait phase gives up after this many polls beyond the 1001st.
constexpr UINT32 VSYNC_PHASE_LIMIT = 1000;
constexpr UINT32 VSYNC_EDGES_PER_WAIT = 4;
// No chip takes anywhere near this many reads to raise the flag; it only stops a dead one
// from hanging the boot.
constexpr UINT32 VSYNC_STATUS_POLL_LIMIT = 1000000;

VOID SwitchChannelOn(TAV410_PRIVATE_DATA *Private, UINT64 Control) {
  UINT32 Base =
      (Tav410RegRead(Private, Control) & ~DC_CONTROL_FIELDS::Bit28::Mask) | DC_CONTROL_FIELDS::Bit8::Mask;
  Tav410RegWrite(Private, Control, Base);
  Tav410RegWrite(Private, Control, Base | DC_CONTROL_FIELDS::Bit29::Mask | DC_CONTROL_FIELDS::Bit2::Mask);

  const UINT32 Current = Tav410RegRead(Private, Control);
  if ((Current & DC_CONTROL_FIELDS::PowerRamp::Mask) != DC_CONTROL_FIELDS::PowerRamp::Mask) {
    for (UINT32 Step = 0; Step < RAMP_STEPS; Step++) {
      if (Step != 0) {
        Tav410WaitVerticalSync(Private);
      }
      Tav410RegWrite(Private, Control, Current | DC_CONTROL_FIELDS::PowerRamp::Put(RAMP_UP[Step]));
    }
  }

  Tav410RegWrite(Private, Control, Tav410RegRead(Private, Control) & ~SETTLE_CLEAR_MASK);
  Tav410RegWrite(Private, Control, Tav410RegRead(Private, Control) & ~DC_CONTROL_FIELDS::ChannelOff::Mask);
}

VOID SwitchChannelOff(TAV410_PRIVATE_DATA *Private, UINT64 Control) {
  UINT32 Base = Tav410RegRead(Private, Control) & ~DC_CONTROL_FIELDS::Bit2::Mask;
  Tav410RegWrite(Private, Control, Base);
  Base &= ~DC_CONTROL_FIELDS::Bit8::Mask;
  Tav410RegWrite(Private, Control, Base);

  const UINT32 Current = Tav410RegRead(Private, Control);
  if ((Current & DC_CONTROL_FIELDS::PowerRamp::Mask) != 0) {
    for (UINT32 Step = 0; Step < RAMP_STEPS; Step++) {
      if (Step != 0) {
        Tav410WaitVerticalSync(Private);
      }
      Tav410RegWrite(Private, Control, Current & ~DC_CONTROL_FIELDS::PowerRamp::Put(RAMP_DOWN[Step]));
    }
  }

  Tav410RegWrite(Private, Control, Tav410RegRead(Private, Control) & ~SETTLE_CLEAR_MASK);
  Tav410RegWrite(Private, Control, Tav410RegRead(Private, Control) | DC_CONTROL_FIELDS::ChannelOff::Mask);
}

// Polls DC0_CONTROL until its vertical-sync bit reads Awaited, at most 1002 polls.
VOID WaitForVsyncLevel(TAV410_PRIVATE_DATA *Private, UINT32 Awaited) {
  for (UINT32 Polls = 0;; Polls++) {
    const UINT32 Level = DC0_CONTROL::VsyncStatus::Get(Tav410RegRead(Private, DC0_CONTROL::Offset));
    Tav410PollVsyncStatus(Private);
    if (Polls > VSYNC_PHASE_LIMIT || Level == Awaited) {
      return;
    }
  }
}

}  // namespace

VOID Tav410SetDisplayPower(TAV410_PRIVATE_DATA *Private, UINT32 On) {
  if (On > 1) {
    return;
  }
  for (UINT64 Control : CHANNEL_CONTROL_REGISTERS) {
    if (On == 1) {
      SwitchChannelOn(Private, Control);
    } else {
      SwitchChannelOff(Private, Control);
    }
  }
}

// Follows channel 0 through four low-to-high changes of its vertical-sync bit, for either
// channel's ramp; returns at once while syncs are not enabled or channel 0 is stopped.
VOID Tav410WaitVerticalSync(TAV410_PRIVATE_DATA *Private) {
  if ((Tav410RegRead(Private, ENABLE_CONTROL::Offset) & ENABLE_CONTROL::VsyncWaitEnable::Mask) == 0) {
    return;
  }
  if ((Tav410RegRead(Private, DC0_CONTROL::Offset) & DC0_CONTROL::Bit8::Mask) == 0) {
    return;
  }
  for (UINT32 Edge = 0; Edge < VSYNC_EDGES_PER_WAIT; Edge++) {
    WaitForVsyncLevel(Private, 0);
    WaitForVsyncLevel(Private, 1);
  }
}

// A flag that did not come within the bound once is taken as not answering for the rest of
// the mode set: its later polls arm and acknowledge without a read, so a dead status logic
// costs one bound per mode set instead of one per poll.
VOID Tav410PollVsyncStatus(TAV410_PRIVATE_DATA *Private) {
  Tav410RegWrite(Private, VSYNC_STATUS::Offset, VSYNC_STATUS::PollWord);
  if (!Private->VsyncStatusNotAnswering) {
    UINT32 Reads = 0;
    while ((Tav410RegRead(Private, VSYNC_STATUS::Offset) & VSYNC_STATUS::VsyncFlag::Mask) == 0) {
      if (++Reads == VSYNC_STATUS_POLL_LIMIT) {
        Private->VsyncStatusNotAnswering = TRUE;
        break;
      }
    }
  }
  Tav410RegWrite(Private, VSYNC_STATUS::Offset, VSYNC_STATUS::VsyncFlag::Mask);
}
