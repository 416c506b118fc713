// One-time bring-up of a controller, and the hardware half of a mode set.
#include "Tav410ModeSet.h"

#include "Tav410Timings.h"

using namespace tav410;

namespace {

constexpr UINT8 FRAME_BUFFER_BAR = 0;

// Two blocks of the HDMI core filled at bring-up, each after INFOFRAME_SELECT picks it: an
// AVI InfoFrame and an Audio InfoFrame, from their type bytes on; then the clock units.
struct HDMI_INIT_WRITE {
  UINT8 Index;
  UINT8 Value;
};
constexpr UINT8 InfoFrameByte(UINT8 Byte) {
  return (UINT8)(hdmi::INFOFRAME_BYTE::Index + Byte);
}
constexpr UINT8 SELECT = hdmi::INFOFRAME_SELECT::Index;
constexpr HDMI_INIT_WRITE HDMI_INIT_WRITES[] = {
    {SELECT, hdmi::INFOFRAME_SELECT::AviInfoFrame},
    {InfoFrameByte(0), 0x82},
    {InfoFrameByte(1), 0x02},
    {InfoFrameByte(2), 0x0D},
    {InfoFrameByte(3), 0xA5},
    {InfoFrameByte(4), 0x18},
    {InfoFrameByte(5), 0xFD},
    {InfoFrameByte(6), 0x12},
    {InfoFrameByte(7), 0x02},
    {InfoFrameByte(8), 0x00},
    {InfoFrameByte(9), 0xE4},
    {InfoFrameByte(10), 0xB5},
    {InfoFrameByte(11), 0x4E},
    {InfoFrameByte(12), 0x59},
    {InfoFrameByte(13), 0xD2},
    {InfoFrameByte(14), 0xEB},
    {InfoFrameByte(15), 0x18},
    {InfoFrameByte(16), 0x1D},
    {SELECT, hdmi::INFOFRAME_SELECT::AudioInfoFrame},
    {InfoFrameByte(0), 0x84},
    {InfoFrameByte(1), 0x01},
    {InfoFrameByte(2), 0x0A},
    {InfoFrameByte(3), 0xF7},
    {InfoFrameByte(4), 0x01},
    {InfoFrameByte(5), 0x09},
    {InfoFrameByte(6), 0x00},
    {InfoFrameByte(7), 0x00},
    {InfoFrameByte(8), 0x00},
    {hdmi::PIXEL_CLOCK_LOW::Index, 0x20},
    {hdmi::PIXEL_CLOCK_HIGH::Index, 0x00},
    {hdmi::REG_92::Index, 0x80},
};
static_assert(sizeof(HDMI_INIT_WRITES) / sizeof(HDMI_INIT_WRITES[0]) == 31, "thirty-one HDMI writes");

// Reads channel 0's register, clears Clear, and writes the result to it and to its channel 1 twin.
VOID ClearInBothChannels(TAV410_PRIVATE_DATA *Private, UINT64 Channel0, UINT64 Channel1, UINT32 Clear) {
  const UINT32 Value = Tav410RegRead(Private, Channel0) & ~Clear;
  Tav410RegWrite(Private, Channel0, Value);
  Tav410RegWrite(Private, Channel1, Value);
}

VOID SetBits(TAV410_PRIVATE_DATA *Private, UINT64 Offset, UINT32 Bits) {
  Tav410RegWrite(Private, Offset, Tav410RegRead(Private, Offset) | Bits);
}

}  // namespace

VOID Tav410HardwareInit(TAV410_PRIVATE_DATA *Private) {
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

  for (const HDMI_INIT_WRITE &Write : HDMI_INIT_WRITES) {
    Tav410HdmiWrite(Private, Write.Index, Write.Value);
  }
}

// The channels are off from the first step to the last; a mode without a timing still gets
// the HDMI preparation, the clear and the switch-on.
VOID Tav410SetHardwareMode(TAV410_PRIVATE_DATA *Private, const TAV410_VIDEO_MODE *VideoMode) {
  // A status flag that stopped answering in an earlier mode set gets its full wait again.
  Private->VsyncStatusNotAnswering = FALSE;
  Tav410SetDisplayPower(Private, 0);
  const TAV410_VIDEO_TIMING *Timing = Tav410FindTiming(VideoMode->HorizontalResolution,
                                                       VideoMode->VerticalResolution, VideoMode->RefreshRate);
  Tav410HdmiConfigure(Private, Timing);
  if (Timing != NULL) {
    TAV410_PLL_SETTING Setting = {};
    Setting.ReferenceClock = PLL_REFERENCE_12MHZ;
    Tav410ComputePll(Timing->PixelClock, &Setting);
    const UINT32 Stride = FrameBufferStride(VideoMode->HorizontalResolution, VideoMode->ColorDepth);
    Tav410ProgramDisplayChannel(Private, Timing, VideoMode->ColorDepth, Stride, &Setting);
  }
  // One fill from a single zero word; a BAR too small for it is left uncleared.
  UINT32 Zero = 0;
  Private->PciIo->Mem.Write(Private->PciIo, EfiPciIoWidthFillUint32, FRAME_BUFFER_BAR, 0,
                            FRAME_BUFFER_CLEAR_WORDS, &Zero);
  Tav410SetDisplayPower(Private, 1);
}
