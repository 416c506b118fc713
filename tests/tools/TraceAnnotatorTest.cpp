// The annotator's folding: port sequences into HDMI register accesses, waits into one line,
// palette runs, and what must stay unfolded; the accesses, place and phase of each line.
#include <gtest/gtest.h>

#include "TraceAnnotator.h"

namespace {

using tav410tool::AnnotateTrace;
using tx410::TraceKind;
using tx410::Tx410TraceRecord;

constexpr uint64_t kPort = 0x0800C0;
constexpr uint64_t kControl = 0x0800C4;
constexpr uint64_t kEnable = 0x000068;
constexpr uint64_t kDc0 = 0x080000;
constexpr uint64_t kStatus = 0x01003C;

Tx410TraceRecord W(uint64_t Offset, uint32_t Value) {
  return {TraceKind::Write, Offset, Value};
}
Tx410TraceRecord R(uint64_t Offset, uint32_t Value) {
  return {TraceKind::Read, Offset, Value};
}
Tx410TraceRecord D(uint32_t Units) {
  return Tx410TraceRecord::DelayOf(Units);
}
Tx410TraceRecord P(uint8_t Phase) {
  return Tx410TraceRecord::PhaseMarker(Phase);
}

struct FoldCase {
  const char *Name;
  std::vector<Tx410TraceRecord> Events;
  std::vector<std::string> Lines;
};

void PrintTo(const FoldCase &Case, std::ostream *Out) {
  *Out << Case.Name;
}

std::vector<std::string> Texts(const std::vector<tav410tool::TraceLine> &Lines) {
  std::vector<std::string> Out;
  for (const tav410tool::TraceLine &Line : Lines) Out.push_back(Line.Text);
  return Out;
}

class Folding : public ::testing::TestWithParam<FoldCase> {};

TEST_P(Folding, GivesTheseLines) {
  EXPECT_EQ(Texts(AnnotateTrace(GetParam().Events)), GetParam().Lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Folding,
    ::testing::Values(
        FoldCase{"HdmiWrite",
                 {W(kPort, 0x00012217), D(1), W(kPort, 0x00002217), D(1)},
                 {"HDMI[0x17 PHY_17] <= 0x22"}},
        FoldCase{"HdmiRead",
                 {W(kPort, 0x00020045), D(1), W(kPort, 0x00000045), D(1), R(kPort, 0x00001F45)},
                 {"HDMI[0x45 REG_45] => 0x1F  Bit0 Bit1 Bit2"}},
        FoldCase{"LatchedWrite",
                 {W(kPort, 0x00010E56), D(1), W(kPort, 0x00000E56), D(1), W(kControl, 0x2D), D(1),
                  W(kControl, 0x21), D(1)},
                 {"HDMI[0x56 PHY_56] <= 0x0E  latched (HDMI_CONTROL 0x2D, 0x21)"}},
        // A control change paces with 8 and 10 units: not a latch pulse.
        FoldCase{
            "WriteThenControlChange",
            {W(kPort, 0x00012217), D(1), W(kPort, 0x00002217), D(1), W(kControl, 0x2D), D(8),
             W(kControl, 0x21), D(10)},
            {"HDMI[0x17 PHY_17] <= 0x22", "HDMI_CONTROL <= 0x0000002D  Bit0 Strobe2 Strobe3 Bits7To4=0x2",
             "delay 8 units", "HDMI_CONTROL <= 0x00000021  Bit0 Bits7To4=0x2", "delay 10 units"}},
        // The strobe dropped with a different data byte is not one write.
        FoldCase{"MismatchedStrobeDown",
                 {W(kPort, 0x00012217), W(kPort, 0x00002317)},
                 {"HDMI_PORT <= 0x00012217  Index=0x17 Data=0x22 WriteStrobe",
                  "HDMI_PORT <= 0x00002317  Index=0x17 Data=0x23"}},
        FoldCase{"DelaysMerge", {D(8), D(10), D(1)}, {"delay 19 units"}},
        FoldCase{
            "WaitWithoutEnable",
            {R(kEnable, 0x0), W(kDc0, 0x1)},
            {"vsync wait: skipped (ENABLE_CONTROL bit 1 clear)", "DC0_CONTROL <= 0x00000001  PixelFormat=1"}},
        FoldCase{"WaitOnAStoppedChannel",
                 {R(kEnable, 0x2), R(kDc0, 0x0)},
                 {"vsync wait: skipped (DC0_CONTROL bit 8 clear)"}},
        // Bit 11 seen 1, 0, 1: one rising edge, three polls, each with its status handshake.
        FoldCase{"WaitCountsFrames",
                 {R(kEnable, 0x2), R(kDc0, 0x100), R(kDc0, 0x900), W(kStatus, 0xFFFFD), R(kStatus, 0x8),
                  W(kStatus, 0x8), R(kDc0, 0x100), W(kStatus, 0xFFFFD), R(kStatus, 0x8), W(kStatus, 0x8),
                  R(kDc0, 0x900), W(kStatus, 0xFFFFD), R(kStatus, 0x8), W(kStatus, 0x8), W(kDc0, 0x0)},
                 {"vsync wait: 1 frames, 3 polls of DC0_CONTROL, 9 VSYNC_STATUS accesses",
                  "DC0_CONTROL <= 0x00000000"}},
        // A read-modify-write of ENABLE_CONTROL is not a wait.
        FoldCase{"EnableReadModifyWrite",
                 {R(kEnable, 0x0), W(kEnable, 0x2)},
                 {"ENABLE_CONTROL => 0x00000000", "ENABLE_CONTROL <= 0x00000002  VsyncWaitEnable"}},
        // Names and fields come from the register map; what it does not know shows its place.
        FoldCase{
            "NamesFromTheMap",
            {W(kPort, 0x00010D30), W(kPort, 0x00000D30), W(kPort, 0x0001A563), W(kPort, 0x0000A563),
             W(0x080C14, 0x00050505), W(0x000078, 0x0A640000)},
            {"HDMI[0x30 SYNC_CONFIG] <= 0x0D  Enable HsyncFlagZero VsyncFlagZero",
             "HDMI[0x63 INFOFRAME_BYTE[3]] <= 0xA5", "DC0_PALETTE[5] <= 0x00050505  Blue=5 Green=5 Red=5",
             "PLL_CONTROL <= 0x0A640000  Multiplier=36 PostDivider=1 MultiplierBand=1 AlwaysOne -> 108.000 "
             "MHz"}},
        FoldCase{"PlacesTheMapDoesNotKnow",
                 {W(kPort, 0x00010144), W(kPort, 0x00000144), W(0x0000F0, 0x1)},
                 {"HDMI[0x44] <= 0x01", "BAR1[0x0000F0] <= 0x00000001"}},
        // A phase marker prints nothing and ends no fold it does not stand in.
        FoldCase{"PhaseMarkersPrintNothing",
                 {P(1), W(kEnable, 0x2), P(2), D(8), D(10)},
                 {"ENABLE_CONTROL <= 0x00000002  VsyncWaitEnable", "delay 18 units"}},
        FoldCase{"PaletteRampAndOther",
                 {W(0x080C00, 0x000000), W(0x080C04, 0x010101), W(0x080C08, 0x020202), W(0x080C10, 0x000033),
                  W(0x080C14, 0x003300)},
                 {"DC0_PALETTE[0..2] <= grey ramp 0x000000 .. 0x020202",
                  "DC0_PALETTE[4..5] <= 2 entries 0x000033 .. 0x003300"}}),
    [](const ::testing::TestParamInfo<FoldCase> &Info) { return std::string(Info.param.Name); });

TEST(Counts, CountRawAccessesAndFoldedHdmiAccesses) {
  tav410tool::TraceCounts Counts;
  AnnotateTrace({P(1), W(kPort, 0x00012217), D(1), W(kPort, 0x00002217), D(1), W(kPort, 0x00020045), D(1),
                 W(kPort, 0x00000045), D(1), R(kPort, 0x00001F45), R(kEnable, 0x0)},
                &Counts);
  EXPECT_EQ(Counts.Bar1Writes, 4u);
  EXPECT_EQ(Counts.Bar1Reads, 2u);
  EXPECT_EQ(Counts.HdmiWrites, 1u);
  EXPECT_EQ(Counts.HdmiReads, 1u);
  EXPECT_EQ(Counts.DelayUnits, 4u);
  EXPECT_EQ(Counts.VsyncWaits, 1u);
}

// Each line knows the accesses it stands for (numbered over the whole trace, also when only
// a stretch is annotated), where the first went, and the phase the last marker opened.
TEST(Lines, CarryTheirAccessesPlaceAndPhase) {
  const std::vector<Tx410TraceRecord> Trace = {
      W(kEnable, 0x2),  // 1
      P(2),
      R(kDc0, 0x0),
      D(8),
      D(10),  // 2
      P(3),
      W(kPort, 0x00012217),
      D(1),
      W(kPort, 0x00002217),
      D(1),  // 3-4
      W(0x080C00, 0x000000),
      W(0x080C04, 0x010101),  // 5-6
      P(5),
      {TraceKind::Write, 0, EfiPciIoWidthFillUint32, 0x1000, 16, 0}};  // 7
  struct Expected {
    std::string Text;
    uint8_t Phase;
    uint64_t First, Last;
    uint8_t Bar;
    uint64_t Offset;
  };
  const std::vector<Expected> Lines = {
      {"ENABLE_CONTROL <= 0x00000002  VsyncWaitEnable", 0, 1, 1, 1, kEnable},
      {"DC0_CONTROL => 0x00000000", 2, 2, 2, 1, kDc0},
      {"delay 18 units", 2, 0, 0, 0, 0},
      {"HDMI[0x17 PHY_17] <= 0x22", 3, 3, 4, 1, kPort},
      {"DC0_PALETTE[0..1] <= grey ramp 0x000000 .. 0x010101", 3, 5, 6, 1, 0x080C00},
      {"BAR0[0x001000] fill 0x00000000 x 16", 5, 7, 7, 0, 0x1000},
  };
  const std::vector<tav410tool::TraceLine> Got = AnnotateTrace(Trace);
  ASSERT_EQ(Got.size(), Lines.size());
  for (size_t I = 0; I < Lines.size(); I++) {
    EXPECT_EQ(Got[I].Text, Lines[I].Text);
    EXPECT_EQ(Got[I].Phase, Lines[I].Phase) << Lines[I].Text;
    EXPECT_EQ(Got[I].FirstAccess, Lines[I].First) << Lines[I].Text;
    EXPECT_EQ(Got[I].LastAccess, Lines[I].Last) << Lines[I].Text;
    EXPECT_EQ(Got[I].Bar, Lines[I].Bar) << Lines[I].Text;
    EXPECT_EQ(Got[I].Offset, Lines[I].Offset) << Lines[I].Text;
  }
  // A stretch that starts past a marker: the same numbers, and no phase before its own first marker.
  const std::vector<tav410tool::TraceLine> Stretch = AnnotateTrace(Trace, nullptr, 2);
  ASSERT_EQ(Stretch.size(), 5u);
  EXPECT_EQ(Stretch[0].Phase, 0u) << Stretch[0].Text;
  EXPECT_EQ(Stretch[0].FirstAccess, 2u);
  EXPECT_EQ(Stretch[2].FirstAccess, 3u);
  EXPECT_EQ(Stretch[2].Phase, 3u);
  EXPECT_TRUE(AnnotateTrace(Trace, nullptr, 6, 6).empty());
}

}  // namespace
