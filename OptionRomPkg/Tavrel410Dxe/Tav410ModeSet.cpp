// One-time bring-up of a controller, and the hardware half of a mode set.
#include "Tav410ModeSet.h"

#include "Library/InstrumentationLib.h"
#include "Tav410DisplayChannel.h"
#include "Tav410DisplayPower.h"
#include "Tav410Hdmi.h"
#include "Tav410Registers.h"
#include "Tav410Timings.h"

using namespace tav410;

namespace {

// Two blocks of the HDMI core filled at bring-up, each after INFOFRAME_SELECT picks it, from
// its type, version and length bytes on: an AVI InfoFrame and an Audio InfoFrame, written as
// they stand (the driver computes no checksum); then the clock units until the first mode set.
constexpr UINT8 AVI_INFOFRAME[] = {0x82, 0x02, 0x0D, 0xA5, 0x18, 0xFD, 0x12, 0x02, 0x00,
                                   0xE4, 0xB5, 0x4E, 0x59, 0xD2, 0xEB, 0x18, 0x1D};
constexpr UINT8 AUDIO_INFOFRAME[] = {0x84, 0x01, 0x0A, 0xF7, 0x01, 0x09, 0x00, 0x00, 0x00};

struct HDMI_INIT_WRITE {
  UINT8 Index;
  UINT8 Value;
};
constexpr UINTN HDMI_INIT_WRITE_COUNT = 1 + sizeof(AVI_INFOFRAME) + 1 + sizeof(AUDIO_INFOFRAME) + 3;
struct HDMI_INIT_SEQUENCE {
  HDMI_INIT_WRITE Writes[HDMI_INIT_WRITE_COUNT];
};

// The writes in order, laid out at compile time so that the image holds one table.
constexpr HDMI_INIT_SEQUENCE HdmiInitSequence() {
  HDMI_INIT_SEQUENCE Sequence = {};
  UINTN At = 0;
  Sequence.Writes[At++] = {hdmi::INFOFRAME_SELECT::Index, hdmi::INFOFRAME_SELECT::AviInfoFrame};
  for (UINTN Byte = 0; Byte < sizeof(AVI_INFOFRAME); Byte++) {
    Sequence.Writes[At++] = {(UINT8)(hdmi::INFOFRAME_BYTE::Index + Byte), AVI_INFOFRAME[Byte]};
  }
  Sequence.Writes[At++] = {hdmi::INFOFRAME_SELECT::Index, hdmi::INFOFRAME_SELECT::AudioInfoFrame};
  for (UINTN Byte = 0; Byte < sizeof(AUDIO_INFOFRAME); Byte++) {
    Sequence.Writes[At++] = {(UINT8)(hdmi::INFOFRAME_BYTE::Index + Byte), AUDIO_INFOFRAME[Byte]};
  }
  Sequence.Writes[At++] = {hdmi::PIXEL_CLOCK_LOW::Index, 0x20};
  Sequence.Writes[At++] = {hdmi::PIXEL_CLOCK_HIGH::Index, 0x00};
  Sequence.Writes[At++] = {hdmi::REG_92::Index, 0x80};
  return Sequence;
}
constexpr HDMI_INIT_SEQUENCE HDMI_INIT_WRITES = HdmiInitSequence();
static_assert(HDMI_INIT_WRITE_COUNT == 31, "thirty-one HDMI writes");
static_assert(sizeof(AVI_INFOFRAME) <= hdmi::INFOFRAME_BYTE::Entries, "the block holds the AVI InfoFrame");

// Reads channel 0's register, clears Clear, and writes the result to it and to its channel 1 twin.
VOID ClearInBothChannels(TAV410_PRIVATE_DATA *Private, UINT64 Channel0, UINT64 Channel1, UINT32 Clear) {
  const UINT32 Value = Tav410RegRead(Private, Channel0) & ~Clear;
  Tav410RegWrite(Private, Channel0, Value);
  Tav410RegWrite(Private, Channel1, Value);
}

VOID Tav410MarkPhase(TAV410_PRIVATE_DATA *Private, TAV410_PHASE Phase) {
  InstrumentPhase(Private->PciIo, Phase);
}

VOID SetBits(TAV410_PRIVATE_DATA *Private, UINT64 Offset, UINT32 Bits) {
  Tav410RegWrite(Private, Offset, Tav410RegRead(Private, Offset) | Bits);
}

}  // namespace

VOID Tav410HardwareInit(TAV410_PRIVATE_DATA *Private) {
  Tav410MarkPhase(Private, Tav410PhaseBringUp);
  for (const TAV410_REGISTER_SETTING &Row : mTav410InitRegisters) {
    Tav410RegWrite(Private, Row.Offset, (Tav410RegRead(Private, Row.Offset) & ~Row.Mask) | Row.Value);
  }
  ClearInBothChannels(Private, REG_080040::Offset, REG_088040::Offset,
                      REG_080040::Bit2::Mask | REG_080040::Bits15To14::Mask);
  ClearInBothChannels(Private, REG_080080::Offset, REG_088080::Offset, REG_080080::Bit2::Mask);
  ClearInBothChannels(Private, REG_080030::Offset, REG_088030::Offset, REG_080030::Bits31To30::Mask);

  SetBits(Private, ENABLE_CONTROL::Offset, ENABLE_CONTROL::VsyncWaitEnable::Mask);
  SetBits(Private, ENABLE_CONTROL::Offset, ENABLE_CONTROL::Bit2::Mask);
  SetBits(Private, ENABLE_CONTROL::Offset, ENABLE_CONTROL::Bit13::Mask);
  Tav410RegWrite(Private, DC0_CONTROL::Offset,
                 Tav410RegRead(Private, DC0_CONTROL::Offset) & ~DC0_CONTROL::Bit18::Mask);

  Tav410RegWrite(Private, HDMI_PORT::Offset, HDMI_PORT::ReadStrobe::Mask);
  Tav410Delay(1);
  const UINT32 Control = Tav410RegRead(Private, HDMI_CONTROL::Offset);
  Tav410RegWrite(Private, HDMI_CONTROL::Offset, HDMI_CONTROL::Value::Put(Control) | HDMI_CONTROL::Bit0::Mask);
  Tav410HdmiSetControl(Private, HDMI_CONTROL::Mode21);
  Tav410Delay(1);

  for (const HDMI_INIT_WRITE &Write : HDMI_INIT_WRITES.Writes) {
    Tav410HdmiWrite(Private, Write.Index, Write.Value);
  }
}

// The channels are off from the first step to the last; a mode without a timing still gets
// the HDMI preparation, the clear and the switch-on.
VOID Tav410SetHardwareMode(TAV410_PRIVATE_DATA *Private, const TAV410_VIDEO_MODE *VideoMode) {
  Tav410MarkPhase(Private, Tav410PhasePowerDown);
  // A status flag that stopped answering in an earlier mode set gets its full wait again.
  Private->VsyncStatusNotAnswering = FALSE;
  Tav410SetDisplayPower(Private, 0);
  const TAV410_VIDEO_TIMING *Timing = Tav410FindTiming(VideoMode->HorizontalResolution,
                                                       VideoMode->VerticalResolution, VideoMode->RefreshRate);
  Tav410MarkPhase(Private, Tav410PhaseHdmi);
  Tav410HdmiConfigure(Private, Timing);
  if (Timing != NULL) {
    Tav410MarkPhase(Private, Tav410PhaseDisplayChannel);
    TAV410_PLL_SETTING Setting = {};
    Setting.ReferenceClock = PLL_REFERENCE_12MHZ;
    Tav410ComputePll(Timing->PixelClock, &Setting);
    const UINT32 Stride = Tav410BytesPerScanLine(VideoMode->HorizontalResolution, VideoMode->ColorDepth);
    Tav410ProgramDisplayChannel(Private, Timing, VideoMode->ColorDepth, Stride, &Setting);
  }
  // One fill from a single zero word; a BAR too small for it is left uncleared.
  Tav410MarkPhase(Private, Tav410PhaseFrameBufferClear);
  UINT32 Zero = 0;
  Private->PciIo->Mem.Write(Private->PciIo, EfiPciIoWidthFillUint32, TX410_FRAME_BUFFER_BAR, 0,
                            FRAME_BUFFER_CLEAR_WORDS, &Zero);
  Tav410MarkPhase(Private, Tav410PhasePowerUp);
  Tav410SetDisplayPower(Private, 1);
}
