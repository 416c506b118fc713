// HDMI transmitter: preparation at every mode set, then video timing, audio clock
// regeneration, PHY band, and the closing control sequence.
#include "Tav410Hdmi.h"

#include "Tav410Registers.h"

using namespace tav410;

namespace {

// Programs the HDMI transmitter for one video timing through byte-wide indexed registers, most of
// them written from small index and value tables. A configuration first prepares the transmitter,
// then sends timing, audio clock and PHY settings in that order, and ends by strobing the control
// register. Without a timing it stops after the preparation, and without a matching PHY band it
// stops before the closing sequence. The stages depend on their order, since some registers are
// touched by more than one of them.
constexpr UINT8 LowByte(UINT32 Value) {
  return (UINT8)(Value & 0xFF);
}
constexpr UINT8 HighByte(UINT32 Value) {
  return (UINT8)((Value >> 8) & 0xFF);
}
// A 20-bit value spread over three registers: bits 16-19, 8-15, 0-7.
constexpr UINT8 TopNibble(UINT32 Value) {
  return (UINT8)((Value >> 16) & 0x0F);
}

// Read-modify-write, so bits outside the mask go back as they were read.
VOID HdmiOr(TAV410_PRIVATE_DATA *Private, UINT8 Index, UINT32 Bits) {
  Tav410HdmiWrite(Private, Index, (UINT8)(Tav410HdmiRead(Private, Index) | Bits));
}

VOID HdmiClear(TAV410_PRIVATE_DATA *Private, UINT8 Index, UINT32 Bits) {
  Tav410HdmiWrite(Private, Index, (UINT8)(Tav410HdmiRead(Private, Index) & ~Bits));
}

struct HDMI_REGISTER_WRITE {
  UINT8 Index;
  UINT8 Value;
};

// Count is in entries, not bytes, and the table order is the order on the hardware.
VOID HdmiWriteAll(TAV410_PRIVATE_DATA *Private, const HDMI_REGISTER_WRITE *Writes, UINTN Count) {
  for (UINTN Item = 0; Item < Count; Item++) {
    Tav410HdmiWrite(Private, Writes[Item].Index, Writes[Item].Value);
  }
}

// Fixed video-path settings written after the timing.
constexpr HDMI_REGISTER_WRITE VIDEO_PATH_WRITES[] = {
    {hdmi::VIDEO_3B::Index, 0x40}, {hdmi::VIDEO_46::Index, 0x04}, {hdmi::VIDEO_D3::Index, 0x01}};
// Fixed audio settings written after N and CTS.
constexpr HDMI_REGISTER_WRITE AUDIO_WRITES[] = {{hdmi::AUDIO_0A::Index, 0x00}, {hdmi::AUDIO_0B::Index, 0x4C},
                                                {hdmi::AUDIO_0C::Index, 0x04}, {hdmi::AUDIO_10::Index, 0x00},
                                                {hdmi::AUDIO_11::Index, 0x0F}, {hdmi::AUDIO_12::Index, 0x22},
                                                {hdmi::AUDIO_13::Index, 0x00}, {hdmi::AUDIO_14::Index, 0x03}};
struct HDMI_PHY_LATCH {
  UINT8 Index;
  // Position in a row of mTav410HdmiPhySettings, not the value itself; rows start with register
  // 0x17, which is latched last.
  UINT8 RowByte;
};
// PHY registers in the order they are latched, with the row byte each takes.
constexpr HDMI_PHY_LATCH PHY_ORDER[] = {
    {hdmi::PHY_57::Index, 2}, {hdmi::PHY_58::Index, 3}, {hdmi::PHY_59::Index, 4}, {hdmi::PHY_5A::Index, 5},
    {hdmi::PHY_5B::Index, 6}, {hdmi::PHY_5C::Index, 7}, {hdmi::PHY_5D::Index, 8}, {hdmi::PHY_5E::Index, 9},
    {hdmi::PHY_56::Index, 1}, {hdmi::PHY_17::Index, 0}};

}  // namespace

// Returns nothing, so a caller cannot tell a full configuration from one that ended early for want
// of a timing or a PHY band.
VOID Tav410HdmiConfigure(TAV410_PRIVATE_DATA *Private, const TAV410_VIDEO_TIMING *Timing) {
  HdmiOr(Private, hdmi::REG_45::Index, hdmi::REG_45::Bit0::Mask | hdmi::REG_45::Bit1::Mask);
  HdmiOr(Private, hdmi::REG_45::Index, hdmi::REG_45::Bit2::Mask);
  Tav410Delay(1);
  Tav410HdmiSetControl(Private, HDMI_CONTROL::Mode41);
  Tav410HdmiSetControl(Private, HDMI_CONTROL::Mode21);
  if (Timing == NULL) {
    return;
  }
  Tav410HdmiProgramTiming(Private, Timing);
  Tav410HdmiProgramAudioClock(Private, Timing);
  Tav410HdmiWrite(Private, hdmi::REG_42::Index, 0x01);
  Tav410HdmiWrite(Private, hdmi::REG_40::Index, 0x00);
  // No PHY band fits this timing. Timing and audio registers are already written by now, but the
  // control register stays at its Mode21 setting and DC0_CONTROL is left alone.
  if (Tav410HdmiProgramPhy(Private, Timing) != 0) {
    return;
  }
  // Bit 0 is raised only for the duration of the closing sequence; the last write of this function
  // drops it again, while bit 1 stays set.
  HdmiOr(Private, hdmi::REG_45::Index, hdmi::REG_45::Bit0::Mask | hdmi::REG_45::Bit1::Mask);
  Tav410RegWrite(Private, DC0_CONTROL::Offset,
                 Tav410RegRead(Private, DC0_CONTROL::Offset) & ~DC0_CONTROL::Bit18::Mask);

  // Strobe 0x41 by hand, dropping bit 2 before bit 3, then go to 0x81. The words come from the
  // value, not from the shadow: every controller shares the shadow, and a mode set of another
  // controller that comes in between (from a handler at a higher TPL) changes it.
  mHdmiControlShadow = HDMI_CONTROL::Mode41;
  // The three writes carry the same control value and differ only in the strobe bits, so the value
  // holds steady while the strobes fall.
  Tav410RegWrite(Private, HDMI_CONTROL::Offset, HDMI_CONTROL::Mode41 | HDMI_CONTROL::StrobePair::Mask);
  Tav410Delay(1);
  Tav410RegWrite(Private, HDMI_CONTROL::Offset, HDMI_CONTROL::Mode41 | HDMI_CONTROL::Strobe3::Mask);
  Tav410Delay(1);
  Tav410RegWrite(Private, HDMI_CONTROL::Offset, HDMI_CONTROL::Mode41);
  Tav410Delay(1);
  Tav410HdmiSetControl(Private, HDMI_CONTROL::Mode81);
  HdmiClear(Private, hdmi::REG_45::Index, hdmi::REG_45::Bit0::Mask);
}

VOID Tav410HdmiProgramTiming(TAV410_PRIVATE_DATA *Private, const TAV410_VIDEO_TIMING *Timing) {
  using hdmi::SYNC_CONFIG;
  // The three fields are cleared before being put back, because OR alone would leave a polarity
  // flag from the previous mode standing. The flags are inverted: polarity 0 in the timing sets
  // the bit, any other value leaves it clear.
  const UINT32 Kept =
      Tav410HdmiRead(Private, SYNC_CONFIG::Index) &
      ~(SYNC_CONFIG::Enable::Mask | SYNC_CONFIG::HsyncFlagZero::Mask | SYNC_CONFIG::VsyncFlagZero::Mask);
  Tav410HdmiWrite(Private, SYNC_CONFIG::Index,
                  (UINT8)(Kept | SYNC_CONFIG::Enable::Put(1) |
                          SYNC_CONFIG::HsyncFlagZero::Put(Timing->HorizontalSyncPolarity == 0) |
                          SYNC_CONFIG::VsyncFlagZero::Put(Timing->VerticalSyncPolarity == 0)));

  // Unsigned differences, so each total must be at least its active size and sync start or the
  // result wraps. With a total of 2200, 1920 active and sync start 2008, the blank is 280 (bytes
  // 0x18 and 0x01) and sync start to line end is 192.
  const UINT32 HorizontalBlank = Timing->HorizontalTotal - Timing->HorizontalActive;
  const UINT32 HorizontalSyncToEnd = Timing->HorizontalTotal - Timing->HorizontalSyncStart;
  const UINT32 VerticalBlank = Timing->VerticalTotal - Timing->VerticalActive;
  const UINT32 VerticalSyncToEnd = Timing->VerticalTotal - Timing->VerticalSyncStart;
  // Horizontal values take two registers each, but vertical blank, sync-to-end and sync width have
  // one, so those three must stay below 256. A total of 1125 with 1080 active lines gives a blank
  // of 45.
  const HDMI_REGISTER_WRITE TimingWrites[] = {
      {hdmi::HTOTAL_LOW::Index, LowByte(Timing->HorizontalTotal)},
      {hdmi::HTOTAL_HIGH::Index, HighByte(Timing->HorizontalTotal)},
      {hdmi::HBLANK_LOW::Index, LowByte(HorizontalBlank)},
      {hdmi::HBLANK_HIGH::Index, HighByte(HorizontalBlank)},
      {hdmi::HSYNC_TO_END_LOW::Index, LowByte(HorizontalSyncToEnd)},
      {hdmi::HSYNC_TO_END_HIGH::Index, HighByte(HorizontalSyncToEnd)},
      {hdmi::HSYNC_WIDTH_LOW::Index, LowByte(Timing->HorizontalSyncWidth)},
      {hdmi::HSYNC_WIDTH_HIGH::Index, HighByte(Timing->HorizontalSyncWidth)},
      {hdmi::VTOTAL_LOW::Index, LowByte(Timing->VerticalTotal)},
      {hdmi::VTOTAL_HIGH::Index, HighByte(Timing->VerticalTotal)},
      {hdmi::VBLANK::Index, LowByte(VerticalBlank)},
      {hdmi::VSYNC_TO_END::Index, LowByte(VerticalSyncToEnd)},
      {hdmi::VSYNC_WIDTH::Index, LowByte(Timing->VerticalSyncWidth)},
  };
  HdmiWriteAll(Private, TimingWrites, sizeof(TimingWrites) / sizeof(TimingWrites[0]));

  // Tav410HdmiProgramPhy later writes this register whole, with a row byte of 0x22 in every band,
  // which keeps these two bits clear.
  HdmiClear(Private, hdmi::PHY_17::Index, hdmi::PHY_17::Bits7To6::Mask);
  Tav410HdmiWrite(Private, hdmi::VIDEO_16::Index, 0x30);
  using hdmi::REG_15;
  // Bits 7 to 4 are carried over here and cleared later by the audio clock step.
  Tav410HdmiWrite(
      Private, REG_15::Index,
      (UINT8)((Tav410HdmiRead(Private, REG_15::Index) & ~REG_15::Bits3To1::Mask) | REG_15::Bit0::Mask));
  HdmiWriteAll(Private, VIDEO_PATH_WRITES, sizeof(VIDEO_PATH_WRITES) / sizeof(VIDEO_PATH_WRITES[0]));
  HdmiOr(Private, hdmi::REG_AF::Index, hdmi::REG_AF::Bit1::Mask);

  // The division truncates: 148500000 Hz gives 92 (0x5C, high byte 0), and 594000000 Hz gives 371,
  // split into 0x73 and 0x01.
  const UINT32 ClockUnits = HdmiClockUnits(*Timing);
  Tav410HdmiWrite(Private, hdmi::PIXEL_CLOCK_LOW::Index, LowByte(ClockUnits));
  Tav410HdmiWrite(Private, hdmi::PIXEL_CLOCK_HIGH::Index, HighByte(ClockUnits));
}

VOID Tav410HdmiProgramAudioClock(TAV410_PRIVATE_DATA *Private, const TAV410_VIDEO_TIMING *Timing) {
  const UINT32 N = HdmiAudioN(*Timing);
  // At 148500000 Hz outside the 4K frame range, N is 6272 and CTS comes to 165000, or 0x28488,
  // which goes out as 0x02, 0x84 and 0x88.
  const UINT32 Cts = HdmiAudioCts(*Timing);
  const HDMI_REGISTER_WRITE ClockWrites[] = {
      {hdmi::AUDIO_N_19_16::Index, TopNibble(N)},   {hdmi::AUDIO_N_15_8::Index, HighByte(N)},
      {hdmi::AUDIO_N_7_0::Index, LowByte(N)},       {hdmi::AUDIO_CTS_19_16::Index, TopNibble(Cts)},
      {hdmi::AUDIO_CTS_15_8::Index, HighByte(Cts)}, {hdmi::AUDIO_CTS_7_0::Index, LowByte(Cts)},
  };
  HdmiWriteAll(Private, ClockWrites, sizeof(ClockWrites) / sizeof(ClockWrites[0]));
  HdmiWriteAll(Private, AUDIO_WRITES, sizeof(AUDIO_WRITES) / sizeof(AUDIO_WRITES[0]));
  HdmiClear(Private, hdmi::REG_15::Index, hdmi::REG_15::Bits7To4::Mask);
  HdmiClear(Private, hdmi::AUDIO_0A::Index, hdmi::AUDIO_0A::Bits6To5::Mask);
  HdmiClear(Private, hdmi::AUDIO_0A::Index, hdmi::AUDIO_0A::Bit3::Mask);
}

// Returns 0 once the PHY is written, or HDMI_NO_PHY_BAND with no PHY register touched. A 148500000
// Hz clock falls in band 2; 594000000 Hz is past the 50 MHz bands and is accepted only for a 4K
// frame, as band 5.
INT32 Tav410HdmiProgramPhy(TAV410_PRIVATE_DATA *Private, const TAV410_VIDEO_TIMING *Timing) {
  const INT32 Band = HdmiPhyBand(*Timing);
  if (Band == HDMI_NO_PHY_BAND) {
    return HDMI_NO_PHY_BAND;
  }
  // Band is 0 to 5 here; the check above keeps -1 from becoming an index.
  const UINT8 *Row = mTav410HdmiPhySettings[Band];
  // For band 2 this latches 0x00 into register 0x57 first, and ends with 0x0E into 0x56 and 0x22
  // into 0x17.
  for (const HDMI_PHY_LATCH &Latch : PHY_ORDER) {
    Tav410HdmiWriteLatched(Private, Latch.Index, Row[Latch.RowByte]);
  }
  return 0;
}
