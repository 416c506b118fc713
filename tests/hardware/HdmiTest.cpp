// HDMI transmitter: timing, audio clock regeneration, PHY band and the three ends of a run.
#include "HardwareFixture.h"
#include "Tav410Hdmi.h"
#include "Tav410Timings.h"

namespace hwtest {
namespace {

// Runs the HDMI part of the driver against the simulated device and checks it in two ways: by the
// register contents it leaves, and by the exact order of its port cycles, control writes and
// delays. A test pokes starting values, calls the whole configuration or just its audio clock or
// PHY step, then peeks at registers or compares the recorded trace with an expected list. The
// starting values matter because several registers are read, changed and written back. The last
// tests cover where a run can end: after the preparation, before the closing sequence, or
// complete.
constexpr UINT64 kDc0 = 0x080000;
constexpr UINT64 kHdmiControl = 0x0800C4;

using Hdmi = HardwareTest;

// Only the three fields that the audio clock and the PHY band are chosen by here are replaced;
// blanking, sync and the rest stay those of row 8.
TAV410_VIDEO_TIMING TimingWith(UINT32 HorizontalActive, UINT32 VerticalActive, UINT32 PixelClock) {
  TAV410_VIDEO_TIMING Timing = mTav410VideoTimings[8];  // 1920 x 1080
  Timing.HorizontalActive = HorizontalActive;
  Timing.VerticalActive = VerticalActive;
  Timing.PixelClock = PixelClock;
  return Timing;
}

// The PHY registers, and each band's values for them in the same order.
constexpr UINT8 kPhyRegisters[10] = {0x17, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E};
// The row number is the band number, and the columns follow kPhyRegisters. The rows differ in
// 0x56, 0x5B and 0x5D alone; bands 4 and 5 differ just in 0x5B, 0x94 against 0x95.
const UINT8 kBands[6][10] = {
    {0x22, 0x06, 0x00, 0x40, 0x40, 0x1E, 0x94, 0x2E, 0x30, 0x00},
    {0x22, 0x0A, 0x00, 0x40, 0x40, 0x1E, 0x94, 0x2E, 0x30, 0x00},
    {0x22, 0x0E, 0x00, 0x40, 0x40, 0x1E, 0x92, 0x2E, 0x71, 0x00},
    {0x22, 0x0E, 0x00, 0x40, 0x40, 0x1E, 0x94, 0x2E, 0x72, 0x00},
    {0x22, 0x0E, 0x00, 0x40, 0x40, 0x1E, 0x94, 0x2E, 0x74, 0x00},
    {0x22, 0x0E, 0x00, 0x40, 0x40, 0x1E, 0x95, 0x2E, 0x74, 0x00},
};

// Reads in kPhyRegisters order so that the result compares directly with BandRow. That is not the
// order in which the driver writes them; PhyRegistersAreLatchedInOrder checks that one.
std::vector<UINT8> PhyRegisterContents(tx410::Tx410Device &Device) {
  std::vector<UINT8> Out;
  for (UINT8 Index : kPhyRegisters) {
    Out.push_back(Device.PeekHdmi(Index));
  }
  return Out;
}
// Band must be 0 to 5. It indexes the table unchecked, so NoBand must not get here.
std::vector<UINT8> BandRow(int Band) {
  return std::vector<UINT8>(kBands[Band], kBands[Band] + 10);
}

// One timing row and what it must leave behind. The timing values are low byte first: 0x20, 0x03
// is 0x0320, the 800 pixel line total of 640 x 480. Cts is the other way round, high byte first:
// 0x00, 0x6D, 0x44 is 27972.
struct ModeCase {
  int Row;
  UINT8 Reg30Before, Reg30After;
  UINT8 Timing31To3A[10];
  UINT8 Timing3DTo3F[3];
  UINT8 Cts[3];
  UINT8 ClockUnits;  // register 0x81; 0x82 gets 0
  int Band;
};

// The starting values of 0x30 show which bits are replaced. 0xFE becomes 0xF3: bit 0 set, bits 2
// and 3 cleared, the others kept. In the last row 0x00 becomes 0x0D, so there the same two bits
// have to be set. In the second row 0x0540 less 0x0140 of blanking leaves the 1024 active pixels.
const ModeCase kModes[] = {
    // 640 x 480, both sync flags 1: bits 2 and 3 of 0x30 come from the polarities only.
    {0,
     0xFE,
     0xF3,
     {0x20, 0x03, 0xA0, 0x00, 0x90, 0x00, 0x60, 0x00, 0x0D, 0x02},
     {0x2D, 0x23, 0x02},
     {0x00, 0x6D, 0x44},
     15,
     0},
    {3,
     0x00,
     0x01,
     {0x40, 0x05, 0x40, 0x01, 0x28, 0x01, 0x88, 0x00, 0x26, 0x03},
     {0x26, 0x23, 0x06},
     {0x01, 0x1A, 0x1E},
     40,
     1},
    // 1280 x 1024, both sync flags 0.
    {5,
     0x00,
     0x0D,
     {0x98, 0x06, 0x98, 0x01, 0x68, 0x01, 0x70, 0x00, 0x2A, 0x04},
     {0x2A, 0x29, 0x03},
     {0x01, 0xD4, 0xC0},
     67,
     2},
};

TEST_F(Hdmi, ModesProgramTimingAudioClockAndPhyBand) {
  for (const ModeCase &Case : kModes) {
    SCOPED_TRACE(testing::Message() << "timing row " << Case.Row);
    // 0x30 is a read-modify-write, so it is given a known value in each pass; otherwise the result
    // would depend on the case before.
    Device().PokeHdmi(0x30, Case.Reg30Before);
    Tav410HdmiConfigure(Private(), &mTav410VideoTimings[Case.Row]);
    EXPECT_EQ(Device().PeekHdmi(0x30), Case.Reg30After);
    for (UINT8 I = 0; I < 10; I++) {
      EXPECT_EQ(Device().PeekHdmi(0x31 + I), Case.Timing31To3A[I]) << std::hex << 0x31 + I;
    }
    // The timing block has a gap, hence the two loops: 0x3B takes the same value whatever the mode
    // and 0x3C is not written. FixedSettingsAndUntouchedRegisters covers both.
    for (UINT8 I = 0; I < 3; I++) {
      EXPECT_EQ(Device().PeekHdmi(0x3D + I), Case.Timing3DTo3F[I]) << std::hex << 0x3D + I;
    }
    // High byte first, 0x001880 is 6272. It is the same for all three cases because none of them
    // is a 4K frame.
    EXPECT_EQ(Device().PeekHdmi(0x01), 0x00);  // N = 6272
    EXPECT_EQ(Device().PeekHdmi(0x02), 0x18);
    EXPECT_EQ(Device().PeekHdmi(0x03), 0x80);
    EXPECT_EQ(Device().PeekHdmi(0x07), Case.Cts[0]);
    EXPECT_EQ(Device().PeekHdmi(0x08), Case.Cts[1]);
    EXPECT_EQ(Device().PeekHdmi(0x09), Case.Cts[2]);
    EXPECT_EQ(Device().PeekHdmi(0x81), Case.ClockUnits);
    EXPECT_EQ(Device().PeekHdmi(0x82), 0x00);
    EXPECT_EQ(PhyRegisterContents(Device()), BandRow(Case.Band));
  }
}

// The fixed settings around the timing, including the read-modify-writes, and the
// registers that are left alone.
TEST_F(Hdmi, FixedSettingsAndUntouchedRegisters) {
  // A pair that differs proves a write, since the old value could not pass. A pair of 0xEE proves
  // that the register was left alone. For a read-modify-write, the kept bits show as well: 0x45
  // goes from 0x08 to 0x0E with bit 3 surviving, and 0xAF keeps bit 7 while gaining bit 1. The
  // band-dependent 0x56, 0x5B and 0x5D are not listed.
  const struct {
    UINT8 Index, Before, After;
  } Registers[] = {
      {0x04, 0xEE, 0xEE}, {0x05, 0xEE, 0xEE}, {0x06, 0xEE, 0xEE}, {0x0A, 0xFF, 0x00}, {0x0B, 0x00, 0x4C},
      {0x0C, 0x00, 0x04}, {0x0D, 0xEE, 0xEE}, {0x0E, 0xEE, 0xEE}, {0x0F, 0xEE, 0xEE}, {0x10, 0xFF, 0x00},
      {0x11, 0x00, 0x0F}, {0x12, 0x00, 0x22}, {0x13, 0xFF, 0x00}, {0x14, 0x00, 0x03}, {0x15, 0xFF, 0x01},
      {0x16, 0x00, 0x30}, {0x17, 0xFF, 0x22}, {0x3B, 0x00, 0x40}, {0x3C, 0xEE, 0xEE}, {0x40, 0xFF, 0x00},
      {0x42, 0x00, 0x01}, {0x45, 0x08, 0x0E}, {0x46, 0x00, 0x04}, {0x57, 0xFF, 0x00}, {0x58, 0x00, 0x40},
      {0x59, 0x00, 0x40}, {0x5A, 0x00, 0x1E}, {0x5C, 0x00, 0x2E}, {0x5E, 0xFF, 0x00}, {0xAF, 0x80, 0x82},
      {0xD3, 0x00, 0x01},
  };
  for (const auto &Register : Registers) {
    Device().PokeHdmi(Register.Index, Register.Before);
  }
  Tav410HdmiConfigure(Private(), &mTav410VideoTimings[0]);
  for (const auto &Register : Registers) {
    EXPECT_EQ(Device().PeekHdmi(Register.Index), Register.After) << std::hex << (int)Register.Index;
  }
}

TEST_F(Hdmi, FourKFramesGetTheirOwnAudioClock) {
  // The width range is 3840 up to but not including 5120, and the height must be at least 2160:
  // 5119 x 2879 is inside, while 3839, 2159 and 5120 each fall out. CTS follows from N at 44.1 kHz
  // audio: 297000 kHz * 6272 / (128 * 44.1) = 330000, and with N = 4704 it is 247500.
  const struct {
    UINT32 Width, Height, PixelClock;
    UINT8 N[3], Cts[3];
  } Cases[] = {
      {3840, 2160, 297000000, {0x00, 0x12, 0x60}, {0x03, 0xC6, 0xCC}},  // 4704, 247500
      {3840, 2160, 594000000, {0x00, 0x12, 0x60}, {0x07, 0x8D, 0x98}},  // 4704, 495000
      {5119, 2879, 297000000, {0x00, 0x12, 0x60}, {0x03, 0xC6, 0xCC}},
      {3839, 2160, 297000000, {0x00, 0x18, 0x80}, {0x05, 0x09, 0x10}},  // 6272, 330000
      {3840, 2159, 297000000, {0x00, 0x18, 0x80}, {0x05, 0x09, 0x10}},
      {5120, 2160, 297000000, {0x00, 0x18, 0x80}, {0x05, 0x09, 0x10}},
      // The clock is cut to whole kilohertz first: not 330001.
      {3839, 2160, 297000999, {0x00, 0x18, 0x80}, {0x05, 0x09, 0x10}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Width << " x " << Case.Height << " at " << Case.PixelClock);
    const TAV410_VIDEO_TIMING Timing = TimingWith(Case.Width, Case.Height, Case.PixelClock);
    Tav410HdmiProgramAudioClock(Private(), &Timing);
    const UINT8 Got[6] = {Device().PeekHdmi(0x01), Device().PeekHdmi(0x02), Device().PeekHdmi(0x03),
                          Device().PeekHdmi(0x07), Device().PeekHdmi(0x08), Device().PeekHdmi(0x09)};
    const UINT8 Want[6] = {Case.N[0], Case.N[1], Case.N[2], Case.Cts[0], Case.Cts[1], Case.Cts[2]};
    // Compared as vectors because EXPECT_EQ on plain arrays would compare their addresses, not
    // their elements.
    EXPECT_EQ(std::vector<UINT8>(Got, Got + 6), std::vector<UINT8>(Want, Want + 6));
  }
}

// Marks the cases in which no band fits; it is not an index into kBands.
constexpr int NoBand = -1;

TEST_F(Hdmi, PhyBandEdges) {
  // Each limit is tried from both sides: the lower end belongs to the band and the upper end does
  // not, so 149999999 is band 2 and 150000000 is band 3. A zero clock misses bands 0 to 4, yet a
  // 4K frame still gets band 5 with it. The largest UINT32 guards the unsigned comparison: taken
  // as signed it would be -1 and fall below the limits.
  const struct {
    UINT32 Width, Height, PixelClock;
    int Band;
  } Cases[] = {
      {1920, 1080, 1, 0},
      {1920, 1080, 49999999, 0},
      {1920, 1080, 50000000, 1},
      {1920, 1080, 99999999, 1},
      {1920, 1080, 100000000, 2},
      {1920, 1080, 149999999, 2},
      {1920, 1080, 150000000, 3},
      {1920, 1080, 199999999, 3},
      {1920, 1080, 200000000, 4},
      {1920, 1080, 249999999, 4},
      {1920, 1080, 250000000, NoBand},
      {1920, 1080, 0, NoBand},
      {1920, 1080, 4294967295u, NoBand},
      {3840, 2160, 250000000, 5},
      {3840, 2160, 0, 5},
      {3840, 2160, 594000000, 5},
      {3840, 2160, 100000000, 2},  // bands 0 to 4 come first
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << Case.Width << " x " << Case.Height << " at " << Case.PixelClock);
    for (UINT8 Index : kPhyRegisters) {
      // 0xEE occurs in no band row, so a register that was skipped, or kept from the case before,
      // cannot match.
      Device().PokeHdmi(Index, 0xEE);
    }
    // Drops the records of earlier cases, so that the check for an empty trace speaks for this
    // call alone.
    ClearTrace();
    const TAV410_VIDEO_TIMING Timing = TimingWith(Case.Width, Case.Height, Case.PixelClock);
    const INT32 Result = Tav410HdmiProgramPhy(Private(), &Timing);
    // Without a band the call must fail before it touches anything: not one port cycle or delay is
    // recorded.
    if (Case.Band == NoBand) {
      EXPECT_EQ(Result, -1);
      EXPECT_TRUE(Records().empty());
      continue;
    }
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(PhyRegisterContents(Device()), BandRow(Case.Band));
  }
}

TEST_F(Hdmi, PhyRegistersAreLatchedInOrder) {
  Tav410HdmiProgramPhy(Private(), &mTav410VideoTimings[0]);
  // 0x57 to 0x5E come first, then 0x56, and 0x17 last.
  const UINT8 Order[10][2] = {{0x57, 0x00}, {0x58, 0x40}, {0x59, 0x40}, {0x5A, 0x1E}, {0x5B, 0x94},
                              {0x5C, 0x2E}, {0x5D, 0x30}, {0x5E, 0x00}, {0x56, 0x06}, {0x17, 0x22}};
  std::vector<Access> Expected;
  for (const auto &Write : Order) {
    Append(Expected, HdmiWriteAccesses(Write[0], Write[1]));
    // Each write is latched by a pulse on the control register: 0x2D raises bits 2 and 3, 0x21
    // drops them again, with one delay unit after each.
    Append(Expected, {{W, kHdmiControl, 0x2D}, Delay(1), {W, kHdmiControl, 0x21}, Delay(1)});
  }
  EXPECT_EQ(RegisterTrace(), Expected);
}

// A complete run for 640 x 480, every port cycle, control write and delay in order: the
// preparation, the timing, the audio clock, 0x42 and 0x40, the band 0 PHY latches and the
// closing sequence. Registers that are read back start from other values.
TEST_F(Hdmi, CompleteRunForMode640x480InOrder) {
  Device().PokeHdmi(0x45, 0x00);
  Device().PokeHdmi(0x30, 0xFE);
  Device().PokeHdmi(0x17, 0xFF);
  Device().PokeHdmi(0x15, 0xFF);
  Device().PokeHdmi(0xAF, 0x80);
  Device().PokeHdmi(0x0A, 0xFF);
  // All ones, so that the closing write 0xFFFBFFFF shows bit 18 cleared and the other bits kept.
  Device().PokeRegister(kDc0, 0xFFFFFFFF);
  Tav410HdmiConfigure(Private(), &mTav410VideoTimings[0]);

  std::vector<Access> Expected;
  // The preparation changes 0x45 in two separate steps, 0x00 to 0x03 to 0x07, and the second reads
  // the register again. Merging them would alter the trace.
  Append(Expected, HdmiReadAccesses(0x45, 0x00));
  Append(Expected, HdmiWriteAccesses(0x45, 0x03));
  Append(Expected, HdmiReadAccesses(0x45, 0x03));
  Append(Expected, HdmiWriteAccesses(0x45, 0x07));
  Append(Expected, {Delay(1),
                    {W, kHdmiControl, 0x4D},
                    Delay(8),
                    {W, kHdmiControl, 0x41},
                    Delay(10),
                    {W, kHdmiControl, 0x2D},
                    Delay(8),
                    {W, kHdmiControl, 0x21},
                    Delay(10)});
  // 'w': write Value; 'm': read Read, then write Value; 'l': latched write of Value.
  const struct {
    char Op;
    // Read is what the register holds by that point, earlier steps included. 0x15 is seeded with
    // 0xFF but reads 0xF1 the second time, and 0x0A reads 0x00 because a plain write came before.
    UINT8 Index, Read, Value;
  } Steps[] = {
      // Video timing.
      {'m', 0x30, 0xFE, 0xF3},
      {'w', 0x31, 0, 0x20},
      {'w', 0x32, 0, 0x03},
      {'w', 0x33, 0, 0xA0},
      {'w', 0x34, 0, 0x00},
      {'w', 0x35, 0, 0x90},
      {'w', 0x36, 0, 0x00},
      {'w', 0x37, 0, 0x60},
      {'w', 0x38, 0, 0x00},
      {'w', 0x39, 0, 0x0D},
      {'w', 0x3A, 0, 0x02},
      {'w', 0x3D, 0, 0x2D},
      {'w', 0x3E, 0, 0x23},
      {'w', 0x3F, 0, 0x02},
      {'m', 0x17, 0xFF, 0x3F},
      {'w', 0x16, 0, 0x30},
      {'m', 0x15, 0xFF, 0xF1},
      {'w', 0x3B, 0, 0x40},
      {'w', 0x46, 0, 0x04},
      {'w', 0xD3, 0, 0x01},
      {'m', 0xAF, 0x80, 0x82},
      {'w', 0x81, 0, 0x0F},
      {'w', 0x82, 0, 0x00},
      // Audio clock regeneration: N = 6272, CTS = 27972.
      {'w', 0x01, 0, 0x00},
      {'w', 0x02, 0, 0x18},
      {'w', 0x03, 0, 0x80},
      {'w', 0x07, 0, 0x00},
      {'w', 0x08, 0, 0x6D},
      {'w', 0x09, 0, 0x44},
      {'w', 0x0A, 0, 0x00},
      {'w', 0x0B, 0, 0x4C},
      {'w', 0x0C, 0, 0x04},
      {'w', 0x10, 0, 0x00},
      {'w', 0x11, 0, 0x0F},
      {'w', 0x12, 0, 0x22},
      {'w', 0x13, 0, 0x00},
      {'w', 0x14, 0, 0x03},
      {'m', 0x15, 0xF1, 0x01},
      {'m', 0x0A, 0x00, 0x00},
      {'m', 0x0A, 0x00, 0x00},
      {'w', 0x42, 0, 0x01},
      {'w', 0x40, 0, 0x00},
      // PHY, band 0.
      {'l', 0x57, 0, 0x00},
      {'l', 0x58, 0, 0x40},
      {'l', 0x59, 0, 0x40},
      {'l', 0x5A, 0, 0x1E},
      {'l', 0x5B, 0, 0x94},
      {'l', 0x5C, 0, 0x2E},
      {'l', 0x5D, 0, 0x30},
      {'l', 0x5E, 0, 0x00},
      {'l', 0x56, 0, 0x06},
      {'l', 0x17, 0, 0x22},
      // Closing.
      {'m', 0x45, 0x07, 0x07},
  };
  // Expands each step into its port cycles: a write is four records and a read five, so 'm' adds
  // nine.
  for (const auto &Step : Steps) {
    switch (Step.Op) {
      case 'm':
        Append(Expected, HdmiReadAccesses(Step.Index, Step.Read));
        Append(Expected, HdmiWriteAccesses(Step.Index, Step.Value));
        break;
      case 'w':
        Append(Expected, HdmiWriteAccesses(Step.Index, Step.Value));
        break;
      case 'l':
        Append(Expected, HdmiWriteAccesses(Step.Index, Step.Value));
        Append(Expected, {{W, kHdmiControl, 0x2D}, Delay(1), {W, kHdmiControl, 0x21}, Delay(1)});
        break;
    }
  }
  // The control bits are dropped one at a time here, 0x4D, 0x49, 0x41, unlike the earlier pulses
  // that drop both at once. The final pulse leaves 0x81.
  Append(Expected, {{R, kDc0, 0xFFFFFFFF},
                    {W, kDc0, 0xFFFBFFFF},
                    {W, kHdmiControl, 0x4D},
                    Delay(1),
                    {W, kHdmiControl, 0x49},
                    Delay(1),
                    {W, kHdmiControl, 0x41},
                    Delay(1),
                    {W, kHdmiControl, 0x8D},
                    Delay(8),
                    {W, kHdmiControl, 0x81},
                    Delay(10)});
  // The last step clears bit 0 of 0x45, which the preparation had set.
  Append(Expected, HdmiReadAccesses(0x45, 0x07));
  Append(Expected, HdmiWriteAccesses(0x45, 0x06));
  EXPECT_EQ(RegisterTrace(), Expected);
}

// Without a timing only the preparation runs; it touches the port and the control register.
TEST_F(Hdmi, PreparedEndWithoutTiming) {
  // 0x81 is what a complete run leaves, so this stands for configuring again after one. The
  // control values must be the same as from the fixture's 0x11.
  mHdmiControlShadow = 0x81;
  Tav410HdmiConfigure(Private(), nullptr);
  std::vector<Access> Expected;
  Append(Expected, HdmiReadAccesses(0x45, 0x00));
  Append(Expected, HdmiWriteAccesses(0x45, 0x03));
  Append(Expected, HdmiReadAccesses(0x45, 0x03));
  Append(Expected, HdmiWriteAccesses(0x45, 0x07));
  Append(Expected, {Delay(1),
                    {W, kHdmiControl, 0x4D},
                    Delay(8),
                    {W, kHdmiControl, 0x41},
                    Delay(10),
                    {W, kHdmiControl, 0x2D},
                    Delay(8),
                    {W, kHdmiControl, 0x21},
                    Delay(10)});
  EXPECT_EQ(RegisterTrace(), Expected);
  EXPECT_EQ(mHdmiControlShadow, 0x21);
}

// No PHY band: the run stops before the closing sequence, so DC0_CONTROL and 0x45 stay.
TEST_F(Hdmi, ProgrammedEndWithoutPhyBand) {
  Device().PokeRegister(kDc0, 0xFFFFFFFF);
  const TAV410_VIDEO_TIMING Timing = TimingWith(1920, 1080, 250000000);
  Tav410HdmiConfigure(Private(), &Timing);
  // DC0_CONTROL is neither read nor written, because its change belongs to the closing sequence.
  EXPECT_EQ(CountOf(R, kDc0) + CountOf(W, kDc0), 0u);
  EXPECT_EQ(WritesTo(kHdmiControl).back(), 0x21u);
  EXPECT_EQ(mHdmiControlShadow, 0x21);
  // Still the value from the preparation; a complete run would have left 0x06.
  EXPECT_EQ(Device().PeekHdmi(0x45), 0x07);
  const std::vector<Access> Trace = RegisterTrace();
  // The write of 0x40 is the last step before the PHY, so a trace that ends with it shows that the
  // PHY step added nothing.
  const std::vector<Access> Last = HdmiWriteAccesses(0x40, 0x00);
  // Guards the iterator arithmetic below, which would step before the beginning of a shorter
  // trace.
  ASSERT_GE(Trace.size(), Last.size());
  EXPECT_EQ(std::vector<Access>(Trace.end() - Last.size(), Trace.end()), Last);
}

TEST_F(Hdmi, CompleteEndClosesWithControl81) {
  Device().PokeRegister(kDc0, 0xFFFFFFFF);
  Tav410HdmiConfigure(Private(), &mTav410VideoTimings[0]);

  // The preparation's four writes, then a pair for each of the ten PHY latches, then the five
  // closing ones: 29 in all.
  std::vector<UINT32> Control = {0x4D, 0x41, 0x2D, 0x21};
  for (int Latch = 0; Latch < 10; Latch++) {
    Control.insert(Control.end(), {0x2D, 0x21});
  }
  Control.insert(Control.end(), {0x4D, 0x49, 0x41, 0x8D, 0x81});
  EXPECT_EQ(WritesTo(kHdmiControl), Control);

  // The closing sequence, after the last PHY latch.
  std::vector<Access> Closing;
  // 0x45 is not seeded here; the 0x07 read comes from the preparation. This first write returns it
  // unchanged, and the one at the end clears bit 0.
  Append(Closing, HdmiReadAccesses(0x45, 0x07));
  Append(Closing, HdmiWriteAccesses(0x45, 0x07));
  Append(Closing, {{R, kDc0, 0xFFFFFFFF},
                   {W, kDc0, 0xFFFBFFFF},
                   {W, kHdmiControl, 0x4D},
                   Delay(1),
                   {W, kHdmiControl, 0x49},
                   Delay(1),
                   {W, kHdmiControl, 0x41},
                   Delay(1),
                   {W, kHdmiControl, 0x8D},
                   Delay(8),
                   {W, kHdmiControl, 0x81},
                   Delay(10)});
  Append(Closing, HdmiReadAccesses(0x45, 0x07));
  Append(Closing, HdmiWriteAccesses(0x45, 0x06));
  const std::vector<Access> Trace = RegisterTrace();
  ASSERT_GE(Trace.size(), Closing.size());
  EXPECT_EQ(std::vector<Access>(Trace.end() - Closing.size(), Trace.end()), Closing);
  EXPECT_EQ(mHdmiControlShadow, 0x81);
  EXPECT_EQ(Device().PeekHdmi(0x45), 0x06);
}

}  // namespace
}  // namespace hwtest
