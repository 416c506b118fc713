// HDMI transmitter: preparation at every mode set, then video timing, audio clock
// regeneration, PHY band, and the closing control sequence.
#include "Tav410Hdmi.h"

using namespace tav410;

namespace {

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

VOID HdmiOr(TAV410_PRIVATE_DATA *Private, UINT8 Index, UINT8 Bits) {
  Tav410HdmiWrite(Private, Index, (UINT8)(Tav410HdmiRead(Private, Index) | Bits));
}

VOID HdmiAnd(TAV410_PRIVATE_DATA *Private, UINT8 Index, UINT8 Bits) {
  Tav410HdmiWrite(Private, Index, (UINT8)(Tav410HdmiRead(Private, Index) & Bits));
}

struct HDMI_REGISTER_WRITE {
  UINT8 Index;
  UINT8 Value;
};

VOID HdmiWriteAll(TAV410_PRIVATE_DATA *Private, const HDMI_REGISTER_WRITE *Writes, UINTN Count) {
  for (UINTN Item = 0; Item < Count; Item++) {
    Tav410HdmiWrite(Private, Writes[Item].Index, Writes[Item].Value);
  }
}

// Fixed video-path settings written after the timing.
constexpr HDMI_REGISTER_WRITE VIDEO_PATH_WRITES[] = {{0x3B, 0x40}, {0x46, 0x04}, {0xD3, 0x01}};
// Fixed audio settings written after N and CTS.
constexpr HDMI_REGISTER_WRITE AUDIO_WRITES[] = {{0x0A, 0x00}, {0x0B, 0x4C}, {0x0C, 0x04}, {0x10, 0x00},
                                                {0x11, 0x0F}, {0x12, 0x22}, {0x13, 0x00}, {0x14, 0x03}};
struct HDMI_PHY_LATCH {
  UINT8 Index;
  UINT8 RowByte;
};
// PHY registers in the order they are latched, with the row byte each takes.
constexpr HDMI_PHY_LATCH PHY_ORDER[] = {{0x57, 2}, {0x58, 3}, {0x59, 4}, {0x5A, 5}, {0x5B, 6},
                                        {0x5C, 7}, {0x5D, 8}, {0x5E, 9}, {0x56, 1}, {0x17, 0}};

constexpr UINT8 REG30_KEPT = 0xF2;  // bits 1 and 4-7
constexpr UINT8 REG30_ENABLE = 0x01;
constexpr UINT8 REG30_HSYNC_LOW = 0x04;  // set for a sync polarity flag of 0
constexpr UINT8 REG30_VSYNC_LOW = 0x08;

}  // namespace

VOID Tav410HdmiConfigure(TAV410_PRIVATE_DATA *Private, const TAV410_VIDEO_TIMING *Timing) {
  HdmiOr(Private, 0x45, 0x03);
  HdmiOr(Private, 0x45, 0x04);
  Tav410Delay(1);
  Tav410HdmiSetControl(Private, HDMI_CONTROL::Mode41);
  Tav410HdmiSetControl(Private, HDMI_CONTROL::Mode21);
  if (Timing == NULL) {
    return;
  }
  Tav410HdmiProgramTiming(Private, Timing);
  Tav410HdmiProgramAudioClock(Private, Timing);
  Tav410HdmiWrite(Private, 0x42, 0x01);
  Tav410HdmiWrite(Private, 0x40, 0x00);
  if (Tav410HdmiProgramPhy(Private, Timing) != 0) {
    return;
  }
  HdmiOr(Private, 0x45, 0x03);
  Tav410RegWrite(Private, DC0_CONTROL::Offset,
                 Tav410RegRead(Private, DC0_CONTROL::Offset) & ~DC0_CONTROL::Bit18::Mask);

  // Strobe 0x41 by hand, dropping bit 2 before bit 3, then go to 0x81.
  mHdmiControlShadow = HDMI_CONTROL::Mode41;
  Tav410RegWrite(Private, HDMI_CONTROL::Offset, HDMI_CONTROL::Mode41 | HDMI_CONTROL::StrobePair::Mask);
  Tav410Delay(1);
  Tav410RegWrite(Private, HDMI_CONTROL::Offset, mHdmiControlShadow | HDMI_CONTROL::Strobe3::Mask);
  Tav410Delay(1);
  Tav410RegWrite(Private, HDMI_CONTROL::Offset, mHdmiControlShadow);
  Tav410Delay(1);
  Tav410HdmiSetControl(Private, HDMI_CONTROL::Mode81);
  HdmiAnd(Private, 0x45, 0xFE);
}

VOID Tav410HdmiProgramTiming(TAV410_PRIVATE_DATA *Private, const TAV410_VIDEO_TIMING *Timing) {
  UINT8 Reg30 = (UINT8)((Tav410HdmiRead(Private, 0x30) & REG30_KEPT) | REG30_ENABLE);
  if (Timing->HorizontalSyncPolarity == 0) {
    Reg30 |= REG30_HSYNC_LOW;
  }
  if (Timing->VerticalSyncPolarity == 0) {
    Reg30 |= REG30_VSYNC_LOW;
  }
  Tav410HdmiWrite(Private, 0x30, Reg30);

  const UINT32 HorizontalBlank = Timing->HorizontalTotal - Timing->HorizontalActive;
  const UINT32 HorizontalSyncToEnd = Timing->HorizontalTotal - Timing->HorizontalSyncStart;
  const UINT32 VerticalBlank = Timing->VerticalTotal - Timing->VerticalActive;
  const UINT32 VerticalSyncToEnd = Timing->VerticalTotal - Timing->VerticalSyncStart;
  const HDMI_REGISTER_WRITE TimingWrites[] = {
      {0x31, LowByte(Timing->HorizontalTotal)},
      {0x32, HighByte(Timing->HorizontalTotal)},
      {0x33, LowByte(HorizontalBlank)},
      {0x34, HighByte(HorizontalBlank)},
      {0x35, LowByte(HorizontalSyncToEnd)},
      {0x36, HighByte(HorizontalSyncToEnd)},
      {0x37, LowByte(Timing->HorizontalSyncWidth)},
      {0x38, HighByte(Timing->HorizontalSyncWidth)},
      {0x39, LowByte(Timing->VerticalTotal)},
      {0x3A, HighByte(Timing->VerticalTotal)},
      {0x3D, LowByte(VerticalBlank)},
      {0x3E, LowByte(VerticalSyncToEnd)},
      {0x3F, LowByte(Timing->VerticalSyncWidth)},
  };
  HdmiWriteAll(Private, TimingWrites, sizeof(TimingWrites) / sizeof(TimingWrites[0]));

  HdmiAnd(Private, 0x17, 0x3F);
  Tav410HdmiWrite(Private, 0x16, 0x30);
  Tav410HdmiWrite(Private, 0x15, (UINT8)((Tav410HdmiRead(Private, 0x15) & 0xF1) | 0x01));
  HdmiWriteAll(Private, VIDEO_PATH_WRITES, sizeof(VIDEO_PATH_WRITES) / sizeof(VIDEO_PATH_WRITES[0]));
  HdmiOr(Private, 0xAF, 0x02);

  const UINT32 ClockUnits = HdmiClockUnits(*Timing);
  Tav410HdmiWrite(Private, 0x81, LowByte(ClockUnits));
  Tav410HdmiWrite(Private, 0x82, HighByte(ClockUnits));
}

VOID Tav410HdmiProgramAudioClock(TAV410_PRIVATE_DATA *Private, const TAV410_VIDEO_TIMING *Timing) {
  const UINT32 N = HdmiAudioN(*Timing);
  const UINT32 Cts = HdmiAudioCts(*Timing);
  const HDMI_REGISTER_WRITE ClockWrites[] = {
      {0x01, TopNibble(N)},   {0x02, HighByte(N)},   {0x03, LowByte(N)},
      {0x07, TopNibble(Cts)}, {0x08, HighByte(Cts)}, {0x09, LowByte(Cts)},
  };
  HdmiWriteAll(Private, ClockWrites, sizeof(ClockWrites) / sizeof(ClockWrites[0]));
  HdmiWriteAll(Private, AUDIO_WRITES, sizeof(AUDIO_WRITES) / sizeof(AUDIO_WRITES[0]));
  HdmiAnd(Private, 0x15, 0x0F);
  HdmiAnd(Private, 0x0A, 0x9F);
  HdmiAnd(Private, 0x0A, 0xF7);
}

INT32 Tav410HdmiProgramPhy(TAV410_PRIVATE_DATA *Private, const TAV410_VIDEO_TIMING *Timing) {
  const INT32 Band = HdmiPhyBand(*Timing);
  if (Band == HDMI_NO_PHY_BAND) {
    return HDMI_NO_PHY_BAND;
  }
  const UINT8 *Row = mTav410HdmiPhySettings[Band];
  for (const HDMI_PHY_LATCH &Latch : PHY_ORDER) {
    Tav410HdmiWriteLatched(Private, Latch.Index, Row[Latch.RowByte]);
  }
  return 0;
}
