// One-time bring-up and the mode-set sequence, from switch-off to switch-on.
#include "ExpectedModes.h"
#include "Tav410ModeSet.h"

namespace hwtest {
namespace {

// Checks the one-time bring-up and the full mode set by walking the recorded trace. Bring-up is
// compared record for record. Mode sets run on a device that has already been brought up, and a
// shared checker moves one index through the phases: switch-off, HDMI, display channel,
// frame-buffer clear, switch-on. The phase markers of the driver must fall on the same boundaries
// that the checker finds. Register contents are then examined for what depends on the mode.
constexpr UINT64 kEnable = 0x000068;
constexpr UINT64 kDc0 = 0x080000;
constexpr UINT64 kDc1 = 0x088000;
constexpr UINT64 kVsyncStatus = 0x01003C;
constexpr UINT64 kHdmiPort = 0x0800C0;
constexpr UINT64 kHdmiControl = 0x0800C4;

using BringUp = HardwareTest;

// Registers hold other values before; channel 1's twins are written from channel 0's reads.
TEST_F(BringUp, WritesTablesTwinsEnablesAndHdmiCoreInOrder) {
  Device().SetVsyncSignal(tx410::VsyncSignal::Stuck);
  // The seeds make kept and replaced bits visible. Channel 1's registers hold patterns of their
  // own, so a twin computed from its own old value would differ from the expected write. Bit 31 in
  // kEnable has to survive all three enable steps.
  const struct {
    UINT64 Offset;
    UINT32 Value;
  } Before[] = {{0x00006C, 0x12345678}, {0x000070, 0xFFFFFFFF},    {0x080040, 0xFFFFFFFF},
                {0x088040, 0x11111111}, {0x080080, 0xFFFFFFFF},    {0x088080, 0x22222222},
                {0x080030, 0xFFFFFFFF}, {0x088030, 0x33333333},    {kEnable, 0x80000000},
                {kDc0, 0xFFFFFFFF},     {kHdmiControl, 0x12345678}};
  for (const auto &Register : Before) {
    Device().PokeRegister(Register.Offset, Register.Value);
  }
  Tav410HardwareInit(Private());

  // From all ones, 0x080040 loses bits 2, 14 and 15, 0x080080 loses bit 2, and 0x080030 loses bits
  // 30 and 31. The enables are set one by one, bit 1, then 2, then 13, each after a fresh read.
  std::vector<Access> Expected = {
      {R, 0x00006C, 0x12345678},
      {W, 0x00006C, 0x08E19110},
      {R, 0x000070, 0xFFFFFFFF},
      {W, 0x000070, 0x0AE5C330},
      {R, 0x080040, 0xFFFFFFFF},
      {W, 0x080040, 0xFFFF3FFB},
      {W, 0x088040, 0xFFFF3FFB},
      {R, 0x080080, 0xFFFFFFFF},
      {W, 0x080080, 0xFFFFFFFB},
      {W, 0x088080, 0xFFFFFFFB},
      {R, 0x080030, 0xFFFFFFFF},
      {W, 0x080030, 0x3FFFFFFF},
      {W, 0x088030, 0x3FFFFFFF},
      {R, kEnable, 0x80000000},
      {W, kEnable, 0x80000002},
      {R, kEnable, 0x80000002},
      {W, kEnable, 0x80000006},
      {R, kEnable, 0x80000006},
      {W, kEnable, 0x80002006},
      {R, kDc0, 0xFFFFFFFF},
      {W, kDc0, 0xFFFBFFFF},
      {W, kHdmiPort, 0x00020000},
      Delay(1),
      {R, kHdmiControl, 0x12345678},
      {W, kHdmiControl, 0x00000079},  // low byte kept, bit 0 set
      {W, kHdmiControl, 0x2D},
      Delay(8),
      {W, kHdmiControl, 0x21},
      Delay(10),
      Delay(1),
  };
  // Order matters in this table: 0x5F to 0x68 are written twice with different values, so the
  // second group replaces part of the first.
  const UINT8 HdmiWrites[31][2] = {
      {0x5F, 0x06}, {0x60, 0x82}, {0x61, 0x02}, {0x62, 0x0D}, {0x63, 0xA5}, {0x64, 0x18}, {0x65, 0xFD},
      {0x66, 0x12}, {0x67, 0x02}, {0x68, 0x00}, {0x69, 0xE4}, {0x6A, 0xB5}, {0x6B, 0x4E}, {0x6C, 0x59},
      {0x6D, 0xD2}, {0x6E, 0xEB}, {0x6F, 0x18}, {0x70, 0x1D}, {0x5F, 0x08}, {0x60, 0x84}, {0x61, 0x01},
      {0x62, 0x0A}, {0x63, 0xF7}, {0x64, 0x01}, {0x65, 0x09}, {0x66, 0x00}, {0x67, 0x00}, {0x68, 0x00},
      {0x81, 0x20}, {0x82, 0x00}, {0x92, 0x80},
  };
  for (const auto &Write : HdmiWrites) {
    Append(Expected, HdmiWriteAccesses(Write[0], Write[1]));
  }
  EXPECT_EQ(RegisterTrace(), Expected);
  // Twenty units from the list above, 1 + 8 + 10 + 1, and two for each of the 31 HDMI writes: 20 +
  // 62 = 82.
  EXPECT_EQ(DelayUnits(), 82u);
  EXPECT_EQ(mHdmiControlShadow, 0x21);
  // The marker comes before the first access, so no records precede it.
  EXPECT_EQ(Phases(), (std::vector<PhaseMark>{{Tav410PhaseBringUp, 0}}));
}

// The rounding is done in pixels, before the depth is applied: 17 pixels become 32, times 4 bytes
// is 128. At 8 bits 1366 becomes 1376, so the step in bytes shrinks with the depth.
TEST(FrameBufferStride, WidthIsRoundedUpToSixteenPixels) {
  const struct {
    UINT32 Width, Depth, Stride;
  } Cases[] = {{640, 32, 2560}, {1280, 32, 5120}, {8, 32, 64},    {1, 32, 64},
               {17, 32, 128},   {800, 16, 1600},  {1366, 8, 1376}};
  for (const auto &Case : Cases) {
    EXPECT_EQ(Tav410BytesPerScanLine(Case.Width, Case.Depth), Case.Stride)
        << Case.Width << " @ " << Case.Depth;
  }
}

// Fixture for whole mode sets. Each test starts after bring-up with an empty trace, and
// CheckSequence expects the trace to hold exactly one mode set, so a test that runs several must
// call ClearTrace before each.
class ModeSet : public HardwareTest {
 protected:
  void SetUp() override {
    Tav410HardwareInit(Private());
    // Something to clear at both ends of the 32 MiB.
    Device().FrameBuffer()[0] = 0xAA;
    Device().FrameBuffer()[kFrameBufferSize - 1] = 0xAA;
    // Removes the records and the phase marker of bring-up; the positions checked later count from
    // the start of the mode set.
    ClearTrace();
  }

  // The BAR is compared too, since the same offset in BAR 0 is a frame-buffer address.
  static bool IsRegister(const tx410::Tx410TraceRecord &Record, UINT64 Offset) {
    return Record.IsAccess() && Record.Bar == 1 && Record.Offset == Offset;
  }
  static bool IsFrameBuffer(const tx410::Tx410TraceRecord &Record) {
    return Record.IsAccess() && Record.Bar == 0;
  }

  // Checks the order switch-off, HDMI, [channel], clear, switch-on, and returns the index of
  // the frame-buffer clear; HdmiEndControl is the last value the HDMI part leaves.
  size_t CheckSequence(const ModeRegisters *Channel, UINT32 HdmiEndControl) {
    // The full record list is needed here, because RegisterTrace leaves out BAR 0 and with it the
    // clear.
    const std::vector<tx410::Tx410TraceRecord> &Trace = Records();
    size_t I = 0;
    // Switch-off: only the channel control registers and the wait's precondition reads.
    EXPECT_TRUE(!Trace.empty() && IsRegister(Trace[0], kDc0) && Trace[0].Kind == tx410::TraceKind::Read);
    UINT32 LastDc1Write = 0;
    // Runs up to the first HDMI port access. A delay matches none of the three registers, so it
    // would fail here.
    for (; I < Trace.size() && !IsRegister(Trace[I], kHdmiPort); I++) {
      EXPECT_TRUE(IsRegister(Trace[I], kDc0) || IsRegister(Trace[I], kDc1) || IsRegister(Trace[I], kEnable))
          << testing::PrintToString(Trace[I]);
      if (IsRegister(Trace[I], kDc1) && Trace[I].Kind == tx410::TraceKind::Write) {
        LastDc1Write = (UINT32)Trace[I].Value;
      }
    }
    // Both top bits must be set in the last write to channel 1. LastDc1Write starts at 0, so
    // having no write at all fails as well.
    EXPECT_EQ(LastDc1Write & 0xC0000000, 0xC0000000u) << "channel 1 switched off last";
    const size_t HdmiStart = I;
    // HDMI: port, control, delays, and the closing clear of DC0_CONTROL bit 18.
    EXPECT_TRUE(I < Trace.size() && Trace[I].Value == 0x00020045) << "begins with the read of 0x45";
    UINT32 LastControl = 0;
    // The HDMI part ends at the first display channel write, 0x000088, or at the clear if the
    // channel is skipped.
    for (; I < Trace.size() && !IsFrameBuffer(Trace[I]) && !IsRegister(Trace[I], 0x000088); I++) {
      const bool Hdmi = Trace[I].Kind == tx410::TraceKind::Delay || IsRegister(Trace[I], kHdmiPort) ||
                        IsRegister(Trace[I], kHdmiControl) || IsRegister(Trace[I], kDc0);
      EXPECT_TRUE(Hdmi) << testing::PrintToString(Trace[I]);
      if (IsRegister(Trace[I], kHdmiControl) && Trace[I].Kind == tx410::TraceKind::Write) {
        LastControl = (UINT32)Trace[I].Value;
      }
    }
    EXPECT_EQ(LastControl, HdmiEndControl);
    // Display channel 0, all its writes in one block.
    const size_t ChannelStart = I;
    if (Channel != nullptr) {
      std::vector<Access> Expected = ChannelTimingWrites(*Channel);
      Append(Expected, StraightRampWrites());
      // Nine timing writes and 256 palette entries are expected, 265 records. Cutting the range at
      // the end of the trace makes a short one compare unequal instead of being read past its end.
      const size_t End = std::min(Trace.size(), I + Expected.size());
      EXPECT_EQ(std::vector<Access>(Trace.begin() + (std::ptrdiff_t)I, Trace.begin() + (std::ptrdiff_t)End),
                Expected);
      I += Expected.size();
    }
    // The clear: the only frame-buffer access, one fill call from a zero word.
    const size_t Clear = I;
    EXPECT_LT(Clear, Trace.size());
    // The index may now lie beyond a short trace, so the record is looked at only if it exists.
    if (Clear < Trace.size()) {
      const tx410::Tx410TraceRecord &Fill = Trace[Clear];
      EXPECT_TRUE(IsFrameBuffer(Fill));
      EXPECT_EQ(Fill.Kind, tx410::TraceKind::Write);
      EXPECT_EQ(Fill.Width, EfiPciIoWidthFillUint32);
      EXPECT_EQ(Fill.Offset, 0u);
      // 0x800000 words of four bytes are the whole 32 MiB.
      EXPECT_EQ(Fill.Count, 0x800000u);
      EXPECT_EQ(Fill.Value, 0u);
    }
    // Switch-on: channel control, the wait's reads and the status poll; no delays.
    UINT32 LastDc1 = 0;
    // Covers everything to the end of the trace, so a second frame-buffer access would fail here.
    for (I = Clear + 1; I < Trace.size(); I++) {
      EXPECT_TRUE(Trace[I].Bar == 1 && Trace[I].Kind != tx410::TraceKind::Delay &&
                  (IsRegister(Trace[I], kDc0) || IsRegister(Trace[I], kDc1) ||
                   IsRegister(Trace[I], kEnable) || IsRegister(Trace[I], kVsyncStatus)))
          << testing::PrintToString(Trace[I]);
      if (IsRegister(Trace[I], kDc1) && Trace[I].Kind == tx410::TraceKind::Write) {
        LastDc1 = (UINT32)Trace[I].Value;
      }
    }
    // Bits 24 to 27 must be set and bits 30 and 31 clear; the mask leaves bits 28 and 29 out of
    // the check.
    EXPECT_EQ(LastDc1 & 0xCF000000, 0x0F000000u) << "channel 1 ramped up and switched on last";
    EXPECT_EQ(Device().FrameBuffer()[0], 0);
    EXPECT_EQ(Device().FrameBuffer()[kFrameBufferSize - 1], 0);
    // Each phase is marked where its first access stands.
    std::vector<PhaseMark> Marks = {{Tav410PhasePowerDown, 0}, {Tav410PhaseHdmi, HdmiStart}};
    if (Channel != nullptr) {
      Marks.push_back({Tav410PhaseDisplayChannel, ChannelStart});
    }
    Marks.push_back({Tav410PhaseFrameBufferClear, Clear});
    Marks.push_back({Tav410PhasePowerUp, Clear + 1});
    EXPECT_EQ(Phases(), Marks);
    return Clear;
  }
};

TEST_F(ModeSet, GopModesRunFromSwitchOffToSwitchOn) {
  for (const ModeRegisters &Mode : kGopModes) {
    SCOPED_TRACE(testing::Message() << Mode.Width << " x " << Mode.Height);
    ClearTrace();
    const TAV410_VIDEO_MODE VideoMode = {Mode.Width, Mode.Height, 32, 60};
    Tav410SetHardwareMode(Private(), &VideoMode);
    // 0x81 is the control value of a complete HDMI run, so each of these modes must have found a
    // PHY band.
    CheckSequence(&Mode, 0x81);
    EXPECT_EQ(Device().PeekRegister(0x000078), Mode.PllControl);
    EXPECT_EQ(Device().PeekRegister(0x080008), Mode.Dc0Stride);
    EXPECT_EQ(Device().PeekRegister(kDc0) & ~0x800u, Mode.Dc0Control | 0x2F000000)
        << "ramped up, bit 11 live";
  }
}

// The mode's own depth reaches the channel: pitch, format code and palette.
TEST_F(ModeSet, ModeDepthReachesTheChannel) {
  // The pitch stands in both halves of the stride register: 640 * 2 is 0x500, giving 0x05000500,
  // and 640 * 1 is 0x280. The low digit of the control value goes from 6 at 32 bits to 5 and 4.
  // Palette entry 1 is 0x010101 on the straight ramp, while 8 bits has its own palette.
  const struct {
    UINT32 Depth;
    UINT32 Dc0Stride, Dc0Control, Palette1;
  } Cases[] = {
      {16, 0x05000500, 0x00007105, 0x010101},
      {8, 0x02800280, 0x00007104, 0x000033},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Depth);
    ClearTrace();
    const TAV410_VIDEO_MODE VideoMode = {640, 480, Case.Depth, 60};
    Tav410SetHardwareMode(Private(), &VideoMode);
    // A one-element list also proves that the register is written just once per mode set.
    EXPECT_EQ(WritesTo(0x080008), std::vector<UINT32>{Case.Dc0Stride});
    EXPECT_EQ(Device().PeekRegister(kDc0) & ~0x800u, Case.Dc0Control | 0x2F000000);
    EXPECT_EQ(Device().PeekRegister(0x080C04), Case.Palette1);
  }
}

// No timing row: the HDMI core is only prepared, the channel is left alone, and the clear
// and the switch-on still follow.
TEST_F(ModeSet, ModeWithoutTimingStillClearsAndSwitchesOn) {
  // A marker in a register that channel programming would overwrite; finding it unchanged shows
  // that the channel was skipped.
  Device().PokeRegister(0x000078, 0xDEADBEEF);
  const TAV410_VIDEO_MODE VideoMode = {1366, 768, 32, 60};
  Tav410SetHardwareMode(Private(), &VideoMode);
  // No channel block is expected, and the control register stays at 0x21, as the preparation
  // leaves it.
  CheckSequence(nullptr, 0x21);
  EXPECT_EQ(Device().PeekRegister(0x000078), 0xDEADBEEFu);
  EXPECT_EQ(mHdmiControlShadow, 0x21);
}

}  // namespace
}  // namespace hwtest
