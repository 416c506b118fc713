// tav410 trace: a mode set's accesses in order with their numbers, offsets, fields and phases,
// the CSV rows, and --diff between modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>

#include "DriverSession.h"
#include "SimFirmware.h"
#include "SimTx410Controller.h"
#include "Tav410ModeSet.h"
#include "Tav410Registers.h"
#include "ToolRunner.h"
#include "TraceCsv.h"

namespace {

// Compares whole lines, so an expected line has to spell out the decoded fields as well as the
// register and its value.
bool Contains(const std::vector<std::string> &Lines, const std::string &Line) {
  return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

// Lines appear in this order, not necessarily next to each other.
void ExpectInOrder(const std::vector<std::string> &Lines, const std::vector<std::string> &Expected) {
  auto At = Lines.begin();
  for (const std::string &Line : Expected) {
    // The search resumes just after the previous match, so a line that occurs only earlier in the
    // listing counts as missing.
    At = std::find(At, Lines.end(), Line);
    // A fatal assertion returns from this helper only; the calling test still runs its own later
    // checks.
    ASSERT_NE(At, Lines.end()) << "missing, or out of order: " << Line;
    // Stepping past the match makes two equal expected lines need two occurrences in the listing.
    ++At;
  }
}

// The expected values can be checked by hand. DC0_HTOTAL 0x031F027F holds 0x27F = 639 in its low
// half and 0x31F = 799 in its high half, each one less than the 640 active and 800 total pixels.
// The HDMI side takes the total without that subtraction: 800 = 0x0320, written as the bytes 0x20
// and 0x03. The stride of 2560 is 640 pixels of 4 bytes, and the fill of 8388608 units of 4 bytes
// makes the 32 MiB.
TEST(TraceMode0, ShowsTheModeSetInOrderWithDecodedFieldsAndFoldedHdmiAccesses) {
  const tooltest::ToolResult R = tooltest::RunTool({"trace", "--mode", "0"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const std::vector<std::string> Lines = tooltest::Annotations(tooltest::SplitLines(R.Out));
  ASSERT_FALSE(Lines.empty());
  EXPECT_EQ(Lines[0], "# SetMode(0), as Start runs it");
  // A selection, since other lines may stand between these: the power ramp, for instance, is given
  // by its first value 0x1 and its last 0xF.
  ExpectInOrder(
      Lines,
      {
          // Both channels off: channel 0 first; its ramp-down waits return at once.
          "DC0_CONTROL <= 0xC0000000  ChannelOff=0x3",
          "DC1_CONTROL <= 0xC0000000  ChannelOff=0x3",
          // HDMI: preparation, the 640 x 480 timing, audio N and CTS, PHY band 0.
          "HDMI[0x45 REG_45] => 0x00",
          "HDMI[0x45 REG_45] <= 0x03  Bit0 Bit1",
          "HDMI[0x31 HTOTAL_LOW] <= 0x20",
          "HDMI[0x32 HTOTAL_HIGH] <= 0x03",
          "HDMI[0x33 HBLANK_LOW] <= 0xA0",
          "HDMI[0x39 VTOTAL_LOW] <= 0x0D",
          "HDMI[0x3A VTOTAL_HIGH] <= 0x02",
          "HDMI[0x3D VBLANK] <= 0x2D",
          "HDMI[0x3E VSYNC_TO_END] <= 0x23",
          "HDMI[0x3F VSYNC_WIDTH] <= 0x02",
          "HDMI[0x81 PIXEL_CLOCK_LOW] <= 0x0F",
          "HDMI[0x02 AUDIO_N_15_8] <= 0x18",
          "HDMI[0x03 AUDIO_N_7_0] <= 0x80",
          "HDMI[0x08 AUDIO_CTS_15_8] <= 0x6D",
          "HDMI[0x09 AUDIO_CTS_7_0] <= 0x44",
          "HDMI[0x56 PHY_56] <= 0x06  latched (HDMI_CONTROL 0x2D, 0x21)",
          "HDMI[0x17 PHY_17] <= 0x22  latched (HDMI_CONTROL 0x2D, 0x21)",
          // Channel 0 for row 0, then the clear.
          "PLL_CONTROL <= 0x08E19110  Fraction=18568 Multiplier=33 PostDivider=3 AlwaysOne -> 25.174 MHz",
          "DC0_STRIDE <= 0x0A000A00  StrideLow=2560 StrideHigh=2560",
          "DC0_HTOTAL <= 0x031F027F  ActiveMinusOne=639 TotalMinusOne=799",
          "DC0_HSYNC <= 0x0060028F  StartMinusOne=655 Width=96",
          "DC0_VTOTAL <= 0x020C01DF  ActiveMinusOne=479 TotalMinusOne=524",
          "DC0_VSYNC <= 0x000201E9  StartMinusOne=489 Width=2",
          "DC0_CONTROL <= 0x00007106  PixelFormat=2 Bit2 Bit8 HsyncPolarity VsyncPolarity PixelClockPolarity",
          "BAR0[0x000000] fill 0x00000000 x 8388608 (32 MiB)",
          // Channels on: the ramp, one bit per wait for vertical sync.
          "DC0_CONTROL <= 0x21007106  PixelFormat=2 Bit2 Bit8 HsyncPolarity VsyncPolarity PixelClockPolarity "
          "PowerRamp=0x1 Bit29",
          "DC0_CONTROL <= 0x2F007106  PixelFormat=2 Bit2 Bit8 HsyncPolarity VsyncPolarity PixelClockPolarity "
          "PowerRamp=0xF Bit29",
      });
  // Every port access is folded, and the bring-up is not shown without --bring-up.
  for (const std::string &Line : Lines) {
    // A line that still names HDMI_PORT would be a raw port access that was not turned into an
    // HDMI[...] line.
    EXPECT_EQ(Line.find("HDMI_PORT"), std::string::npos) << Line;
    // The bring-up programs PLL_25MHZ, as the --bring-up test below expects, so its name serves
    // here as the sign of that section.
    EXPECT_EQ(Line.find("PLL_25MHZ"), std::string::npos) << Line;
  }
  // Only the beginning is compared; what follows the comma is left open.
  EXPECT_TRUE(std::any_of(Lines.begin(), Lines.end(),
                          [](const std::string &L) { return L.rfind("vsync wait: 4 frames, ", 0) == 0; }));
}

// Start has left channel 0 running, so this mode set has a real ramp-down to show. Clearing bit 2
// takes 0x2F007906 to 0x2F007902 and clearing bit 8 takes that to 0x2F007802. PowerRamp is bits 24
// to 27 and loses its top bit first: 0xF, 0x7, 0x3, and finally 0. Setting the two top bits,
// ChannelOff, then turns 0x20007002 into 0xE0007002. The waits are skipped because bit 8 is
// already clear by the time the ramp starts.
TEST(TraceMode1, SwitchingOffARunningChannelRampsDownWithoutWaiting) {
  const tooltest::ToolResult R = tooltest::RunTool({"trace", "--mode", "1"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  ExpectInOrder(
      tooltest::Annotations(tooltest::SplitLines(R.Out)),
      {"# SetMode(1), after Start",
       // From the running 0x2F007906: bit 2, then bit 8 dropped; the ramp-down from
       // the value read after them, each wait returning at once.
       "DC0_CONTROL <= 0x2F007902  PixelFormat=2 Bit8 VsyncStatus HsyncPolarity VsyncPolarity "
       "PixelClockPolarity PowerRamp=0xF Bit29",
       "DC0_CONTROL <= 0x2F007802  PixelFormat=2 VsyncStatus HsyncPolarity VsyncPolarity PixelClockPolarity "
       "PowerRamp=0xF Bit29",
       "DC0_CONTROL <= 0x27007802  PixelFormat=2 VsyncStatus HsyncPolarity VsyncPolarity PixelClockPolarity "
       "PowerRamp=0x7 Bit29",
       "vsync wait: skipped (DC0_CONTROL bit 8 clear)",
       "DC0_CONTROL <= 0x23007802  PixelFormat=2 VsyncStatus HsyncPolarity VsyncPolarity PixelClockPolarity "
       "PowerRamp=0x3 Bit29",
       "DC0_CONTROL <= 0x20007802  PixelFormat=2 VsyncStatus HsyncPolarity VsyncPolarity PixelClockPolarity "
       "Bit29",
       "DC0_CONTROL <= 0x20007002  PixelFormat=2 HsyncPolarity VsyncPolarity PixelClockPolarity Bit29",
       "DC0_CONTROL <= 0xE0007002  PixelFormat=2 HsyncPolarity VsyncPolarity PixelClockPolarity Bit29 "
       "ChannelOff=0x3",
       "DC0_HTOTAL <= 0x041F031F  ActiveMinusOne=799 TotalMinusOne=1055"});
}

// No --mode is given, and the header of the second section shows that the tool then takes mode 0.
// The bring-up lines have to come before that header, the timing lines after it.
TEST(TraceBringUp, ShowsTheBringUpBeforeTheModeSet) {
  const tooltest::ToolResult R = tooltest::RunTool({"trace", "--bring-up"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  ExpectInOrder(
      tooltest::Annotations(tooltest::SplitLines(R.Out)),
      {"# bring-up (Start, before its first mode set)",
       "PLL_25MHZ <= 0x08E19110  Fraction=18568 Multiplier=33 PostDivider=3 AlwaysOne -> 25.174 MHz",
       "PLL_28MHZ <= 0x0AE5C330  Fraction=24984 Multiplier=37 PostDivider=3 MultiplierBand=1 AlwaysOne -> "
       "28.321 MHz",
       "ENABLE_CONTROL <= 0x00002006  VsyncWaitEnable Bit2 Bit13", "HDMI_PORT <= 0x00020000  ReadStrobe",
       "HDMI[0x5F INFOFRAME_SELECT] <= 0x06", "HDMI[0x92 REG_92] <= 0x80", "# SetMode(0), as Start runs it",
       "DC0_HTOTAL <= 0x031F027F  ActiveMinusOne=639 TotalMinusOne=799"});
}

// A register the map does not know shows as its place alone ("BAR1[0x0000F0]", "HDMI[0x44]"):
// Start and every mode set, the way back to mode 0 included, touch no such register.
TEST(TraceNames, EveryRegisterStartAndEachModeSetTouchesHasAName) {
  tav410tool::DriverSession Session;
  ASSERT_EQ(Session.LoadAndStart(), "");
  // MaxMode is the number of modes, so the valid ones are 0 to MaxMode - 1.
  const UINT32 Modes = Session.Gop()->Mode->MaxMode;
  // With a single mode the loop below would only set mode 0 again and never switch.
  ASSERT_GT(Modes, 1u);
  // The remainder brings the last round back to mode 0: with four modes the order is 1, 2, 3, 0.
  // Start has set mode 0 already, so each round is a real change of mode.
  for (UINT32 Mode = 1; Mode <= Modes; Mode++) {
    ASSERT_EQ(Session.SetMode(Mode % Modes), EFI_SUCCESS) << "mode " << Mode % Modes;
  }
  // A named BAR1 register shows its name in place of "BAR1[", and a named HDMI register has a
  // space and the name after its two digits. "HDMI[0x45 REG_45]" therefore does not match, while
  // "HDMI[0x44]" does.
  const std::regex Unnamed(R"(^(BAR1\[|HDMI\[0x[0-9A-F]{2}\]))");
  size_t Hdmi = 0;
  for (const tav410tool::TraceLine &Line : tav410tool::AnnotateTrace(Session.Events())) {
    EXPECT_FALSE(std::regex_search(Line.Text, Unnamed)) << Line.Text;
    // Counted so that the test cannot pass on a trace in which no HDMI line was recognized.
    Hdmi += Line.Text.rfind("HDMI[", 0) == 0 ? 1 : 0;
  }
  EXPECT_GT(Hdmi, 0u) << "the HDMI core accesses were folded and looked up";
}

// The tool finds the end of the bring-up in Start's trace from the driver's phase markers:
// exactly the stretch that a bring-up traced on its own, on a device in the same state, makes.
TEST(TraceBringUp, EndsWhereABringUpTracedOnItsOwnEnds) {
  std::vector<tx410::Tx410TraceRecord> Alone;
  {
    // The block ends the life of this firmware and controller before the session below begins;
    // only the copied trace outlives them.
    sim::Firmware Firmware;
    sim::Tx410Controller Controller;
    TAV410_PRIVATE_DATA Private = {};
    Private.Signature = TAV410_PRIVATE_DATA_SIGNATURE;
    Private.PciIo = Controller.PciIo();
    // The shadow is a global of the driver, so it may hold what an earlier test left. It has to be
    // set before Tav410HardwareInit for the two traces to start alike.
    mHdmiControlShadow = 0x11;
    Controller.StartTrace();
    Tav410HardwareInit(&Private);
    Alone = Controller.Trace();
  }
  tav410tool::DriverSession Session;
  ASSERT_EQ(Session.LoadAndStart(), "");
  const std::vector<tx410::Tx410TraceRecord> Start = Session.Events();
  // End is an index into the raw records, with phase markers and delays counted, which is why it
  // can be compared with the size of the other raw trace.
  const size_t End = tav410tool::EndOfBringUp(Start);
  // Two empty traces would agree as well, so the bring-up must have a substantial length.
  ASSERT_GT(Alone.size(), 100u);
  EXPECT_EQ(End, Alone.size());
  // The comparison runs over Alone's length, so the mode set that follows the bring-up in Start's
  // trace is not looked at.
  EXPECT_TRUE(std::equal(Alone.begin(), Alone.end(), Start.begin())) << "the same accesses";
}

// The accesses of a session that started and set Mode, in trace order.
std::vector<tx410::Tx410TraceRecord> AccessesAfterSetMode(uint32_t Mode) {
  tav410tool::DriverSession Session;
  EXPECT_EQ(Session.LoadAndStart(), "");
  // Start sets mode 0 by itself. Setting it again would add a second mode set to the accesses.
  if (Mode != 0) EXPECT_EQ(Session.SetMode(Mode), EFI_SUCCESS);
  std::vector<tx410::Tx410TraceRecord> Accesses;
  for (const tx410::Tx410TraceRecord &R : Session.Events()) {
    // Markers and delays carry no access number. With them dropped, access number N is element N -
    // 1 of the result.
    if (R.IsAccess()) Accesses.push_back(R);
  }
  return Accesses;
}

// Gives an offset the form it has in the listing, padded to six upper-case digits: 0x78 becomes
// "0x000078". The cast matches the type that %llX expects.
std::string Hex6(uint64_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "0x%06llX", (unsigned long long)Value);
  return Text;
}

// Each line names the accesses it stands for by their place in the trace since Start: no
// access left out or counted twice within a section, each line's offset and value those of
// its access.
TEST(TraceListing, EveryLineNamesItsAccessesAndTheirOffset) {
  const tooltest::ToolResult R = tooltest::RunTool({"trace", "--mode", "1", "--bring-up"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const std::vector<tx410::Tx410TraceRecord> Accesses = AccessesAfterSetMode(1);
  // Matches single register lines with a 32-bit value. Folded HDMI lines fall out, as their names
  // contain a lower-case x and a space and their values have two digits; a fill line has no arrow.
  const std::regex Value(R"(^[A-Z0-9_\[\]]+ (<=|=>) 0x([0-9A-F]{8}))");
  std::vector<uint64_t> SectionStarts;
  uint64_t Last = 0, Lines = 0, Values = 0;
  bool NewSection = false;
  for (const std::string &Line : tooltest::SplitLines(R.Out)) {
    // The space matters: "## " phase headers do not begin with "# " and so do not open a section.
    if (Line.rfind("# ", 0) == 0) NewSection = true;
    const tooltest::ListedLine Listed = tooltest::ParseListed(Line);
    // Headers and delays stand for no access and parse to 0. Skipping them here leaves NewSection
    // set until the section's first real access.
    if (Listed.FirstAccess == 0) continue;
    if (NewSection) SectionStarts.push_back(Listed.FirstAccess);
    // Within a section the numbers must join up: after a line for 124-125 the next one has to
    // begin at 126. Only a new section may jump.
    EXPECT_TRUE(NewSection || Listed.FirstAccess == Last + 1) << Line;
    NewSection = false;
    // Fatal, like the next check, because together they keep the index into Accesses below within
    // range.
    ASSERT_LE(Listed.LastAccess, Accesses.size()) << Line;
    ASSERT_GE(Listed.LastAccess, Listed.FirstAccess) << Line;
    const tx410::Tx410TraceRecord &First = Accesses[Listed.FirstAccess - 1];
    EXPECT_EQ(Listed.Offset, Hex6(First.Offset)) << Line;
    std::smatch M;
    // A line for several accesses shows a combined value or a run, which need not equal the value
    // of its first record.
    if (Listed.FirstAccess == Listed.LastAccess && std::regex_search(Listed.Text, M, Value)) {
      // The second group is the eight hexadecimal digits after "0x"; the first is the arrow.
      EXPECT_EQ(std::stoull(M[2], nullptr, 16), First.Value) << Line;
      Values++;
    }
    Last = Listed.LastAccess;
    Lines++;
  }
  // The checks in the loop prove nothing if few lines were parsed or matched, hence the lower
  // bounds on both counts.
  EXPECT_GT(Lines, 100u);
  EXPECT_GT(Values, 50u);
  // The bring-up from Start's first access; SetMode(1) from the first access after Start to the last.
  ASSERT_EQ(SectionStarts.size(), 2u);
  EXPECT_EQ(SectionStarts[0], 1u);
  // Start's accesses include its own mode 0 set, which the listing leaves out between the two
  // sections. If Start made 500 accesses, SetMode(1) would begin at 501.
  EXPECT_EQ(SectionStarts[1], AccessesAfterSetMode(0).size() + 1);
  // Together with the joined-up numbers this shows that the listing runs to the end of the trace.
  EXPECT_EQ(Last, Accesses.size());
}

// The driver's phases open with a header, each before the phase's first access.
TEST(TraceListing, PhaseHeadersStandBeforeEachPhasesFirstAccess) {
  const tooltest::ToolResult R = tooltest::RunTool({"trace", "--mode", "2"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const std::vector<std::string> Lines = tooltest::Annotations(tooltest::SplitLines(R.Out));
  // Each header is paired with the beginning of the line right after it. The power-down reads
  // 0x2F007906 because channel 0 is still running from Start; for the power-up the value read is
  // left open.
  const std::vector<std::pair<std::string, std::string>> Phases = {
      {"## power-down", "DC0_CONTROL => 0x2F007906"},
      {"## HDMI transmitter", "HDMI[0x45 REG_45] => "},
      {"## pixel clock and display channel 0", "REG_000088 <= 0x00000006"},
      {"## frame-buffer clear", "BAR0[0x000000] fill 0x00000000 x 8388608 (32 MiB)"},
      {"## power-up", "DC0_CONTROL => 0x"},
  };
  std::vector<std::pair<std::string, std::string>> Got;
  // The bound keeps Lines[I + 1] valid. A header with nothing after it is not collected, and the
  // size check below then fails.
  for (size_t I = 0; I + 1 < Lines.size(); I++) {
    if (Lines[I].rfind("## ", 0) == 0) Got.push_back({Lines[I], Lines[I + 1]});
  }
  ASSERT_EQ(Got.size(), Phases.size());
  for (size_t I = 0; I < Phases.size(); I++) {
    EXPECT_EQ(Got[I].first, Phases[I].first);
    // A prefix comparison, since some of the expected texts stop before the value.
    EXPECT_EQ(Got[I].second.rfind(Phases[I].second, 0), 0u) << Got[I].first << ": " << Got[I].second;
  }
}

TEST(TraceCsv, OneRowPerAccessOfTheModeSetInOrder) {
  const tooltest::ToolResult R = tooltest::RunTool({"trace", "--mode", "1", "--format", "csv"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const std::vector<std::string> Rows = tooltest::SplitLines(R.Out);
  ASSERT_GT(Rows.size(), 1u);
  EXPECT_EQ(Rows[0], tav410tool::kTraceCsvHeader);
  // The two sessions share Start, so the difference of their counts is what SetMode(1) alone
  // accesses.
  const size_t Before = AccessesAfterSetMode(0).size(), After = AccessesAfterSetMode(1).size();
  EXPECT_EQ(Rows.size() - 1, After - Before) << "every access of SetMode(1), once";
  // Equal comma counts mean equal column counts, as long as no field contains a comma; an empty
  // field still keeps its commas.
  const size_t Columns = (size_t)std::count(Rows[0].begin(), Rows[0].end(), ',');
  for (size_t I = 1; I < Rows.size(); I++) {
    EXPECT_EQ((size_t)std::count(Rows[I].begin(), Rows[I].end(), ','), Columns) << Rows[I];
    EXPECT_EQ(Rows[I].substr(0, Rows[I].find(',')), std::to_string(Before + I)) << Rows[I];
  }
  EXPECT_EQ(Rows[1].rfind(
                std::to_string(Before + 1) + ",power-down,read,1,0x080000,4,1,0x2F007906,DC0_CONTROL,", 0),
            0u)
      << Rows[1];
  // The CSV keeps the raw port accesses that the listing folds, and names the HDMI register in the
  // last column. In 0x00012031 the low byte 0x31 is the index, the next byte 0x20 the data, and
  // bit 16 the write strobe. The patterns begin at the comma after the access number, so they do
  // not depend on it.
  for (const char *Row : {",HDMI transmitter,write,1,0x0800C0,4,1,0x00012031,HDMI_PORT,Index=0x31 Data=0x20 "
                          "WriteStrobe,HDMI[0x31 HTOTAL_LOW]",
                          ",pixel clock and display channel 0,write,1,0x000078,4,1,0x0EF55554,PLL_CONTROL,",
                          ",frame-buffer clear,fill,0,0x000000,4,8388608,0x00000000,,,"}) {
    EXPECT_TRUE(std::any_of(Rows.begin(), Rows.end(), [Row](const std::string &Line) {
      return Line.find(Row) != std::string::npos;
    })) << Row;
  }
  // With the bring-up: from Start's first access.
  const tooltest::ToolResult WithBringUp = tooltest::RunTool({"trace", "--bring-up", "--format", "csv"});
  ASSERT_EQ(WithBringUp.ExitCode, 0) << WithBringUp.Err;
  // Row 0 is the header. The value read is 0, which decodes to no fields, so the last two columns
  // are empty.
  EXPECT_EQ(tooltest::SplitLines(WithBringUp.Out).at(1),
            "1,bring-up,read,1,0x00006C,4,1,0x00000000,PLL_25MHZ,,");
}

// A diff line: its sign and its annotation.
struct DiffLine {
  std::string Sign;  // "@@", "- ", "+ " or "  "
  tooltest::ListedLine Listed;
};

// Splits the output of --diff at its "@@" lines. Element 0 of a hunk is its header, with no access
// numbers and the whole line as text; the shared and changed lines follow. Lines before the first
// header, such as the "# SetMode" title, are dropped.
std::vector<std::vector<DiffLine>> Hunks(const std::string &Out) {
  std::vector<std::vector<DiffLine>> Result;
  for (const std::string &Line : tooltest::SplitLines(Out)) {
    if (Line.rfind("@@ ", 0) == 0) {
      Result.push_back({{"@@", {0, 0, "", Line}}});
    } else if (!Result.empty()) {
      // The first two characters are the sign; the rest has the form of an ordinary listing line.
      Result.back().push_back({Line.substr(0, 2), tooltest::ParseListed(Line.substr(2))});
    }
  }
  return Result;
}

// The whole output is compared, so a stray hunk or context line would fail too. The left side is
// mode 0 because --mode is not given.
TEST(TraceDiff, AModeAgainstItselfHasNoDifferences) {
  const tooltest::ToolResult R = tooltest::RunTool({"trace", "--diff", "0"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(tooltest::SplitLines(R.Out),
            (std::vector<std::string>{"# SetMode(0) '-' against SetMode(0) '+', both from mode 1",
                                      "no differences"}));
}

TEST(TraceDiff, Mode0AgainstMode3ShowsTimingStrideAndPllLinesInHunksWithContext) {
  const tooltest::ToolResult R = tooltest::RunTool({"trace", "--mode", "0", "--diff", "3"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  ASSERT_EQ(tooltest::SplitLines(R.Out).at(0), "# SetMode(0) '-' against SetMode(3) '+', both from mode 1");
  const std::vector<std::vector<DiffLine>> All = Hunks(R.Out);
  ASSERT_GT(All.size(), 2u);
  std::vector<std::string> Changed;
  const std::regex Header(R"(^@@ -([0-9]+) \+([0-9]+) @@ (.+)$)");
  for (const std::vector<DiffLine> &Hunk : All) {
    // "@@ -A +B @@ <phase>", a shared line around the changes, A the number of the first line.
    std::smatch M;
    ASSERT_TRUE(std::regex_match(Hunk[0].Listed.Text, M, Header)) << Hunk[0].Listed.Text;
    // Comes before the use of Hunk[1], which is the first line after the header.
    ASSERT_GE(Hunk.size(), 3u);
    // There is shared context on both sides because neither the first nor the last line of these
    // two mode sets differs.
    EXPECT_EQ(Hunk[1].Sign, "  ") << Hunk[0].Listed.Text;
    EXPECT_EQ(Hunk.back().Sign, "  ") << Hunk[0].Listed.Text;
    // This ties the header to the listing: a shared line carries the number it has in the first
    // mode set, the '-' side.
    EXPECT_EQ(std::stoull(M[1]), Hunk[1].Listed.FirstAccess) << Hunk[0].Listed.Text;
    for (const DiffLine &Line : Hunk) {
      // The sign is kept in front, so a value that turned up on the wrong side would not match.
      if (Line.Sign == "- " || Line.Sign == "+ ") Changed.push_back(Line.Sign + Line.Listed.Text);
    }
  }
  // The pairs follow from the two sizes. For mode 3, 0x069704FF holds 1279 and 1687, thus 1280
  // active and 1688 total pixels, and the stride of 5120 is 1280 times 4 bytes. 1688 is 0x698,
  // whose low byte is the 0x98 in HTOTAL_LOW.
  for (const char *Line : {
           "- PLL_CONTROL <= 0x08E19110  Fraction=18568 Multiplier=33 PostDivider=3 AlwaysOne -> 25.174 MHz",
           "+ PLL_CONTROL <= 0x0A640000  Multiplier=36 PostDivider=1 MultiplierBand=1 AlwaysOne -> 108.000 "
           "MHz",
           "- DC0_STRIDE <= 0x0A000A00  StrideLow=2560 StrideHigh=2560",
           "+ DC0_STRIDE <= 0x14001400  StrideLow=5120 StrideHigh=5120",
           "- DC0_HTOTAL <= 0x031F027F  ActiveMinusOne=639 TotalMinusOne=799",
           "+ DC0_HTOTAL <= 0x069704FF  ActiveMinusOne=1279 TotalMinusOne=1687",
           "- DC0_HSYNC <= 0x0060028F  StartMinusOne=655 Width=96",
           "+ DC0_HSYNC <= 0x0070052F  StartMinusOne=1327 Width=112",
           "- DC0_VTOTAL <= 0x020C01DF  ActiveMinusOne=479 TotalMinusOne=524",
           "+ DC0_VTOTAL <= 0x042903FF  ActiveMinusOne=1023 TotalMinusOne=1065",
           "- DC0_VSYNC <= 0x000201E9  StartMinusOne=489 Width=2",
           "+ DC0_VSYNC <= 0x00030400  StartMinusOne=1024 Width=3",
           "- HDMI[0x31 HTOTAL_LOW] <= 0x20",
           "+ HDMI[0x31 HTOTAL_LOW] <= 0x98",
           "- HDMI[0x81 PIXEL_CLOCK_LOW] <= 0x0F",
           "+ HDMI[0x81 PIXEL_CLOCK_LOW] <= 0x43",
       }) {
    EXPECT_TRUE(Contains(Changed, Line)) << Line;
  }
  // What both mode sets write alike stays out of the changes.
  for (const std::string &Line : Changed) {
    for (const char *Same :
         {"REG_000088", "REG_080004", "DC0_PALETTE", "BAR0[", "HDMI[0x42]", "DC1_CONTROL"}) {
      EXPECT_EQ(Line.find(Same), std::string::npos) << Line;
    }
  }
  // The synthesizer word between the writes around it, in the hunk that opens the channel's phase.
  const auto Pll = std::find_if(All.begin(), All.end(), [](const std::vector<DiffLine> &Hunk) {
    // Index 2 is the first changed line when one context line follows the header. The size check
    // keeps the access in range.
    return Hunk.size() > 2 && Hunk[2].Listed.Text.rfind("PLL_CONTROL", 0) == 0;
  });
  ASSERT_NE(Pll, All.end());
  // Header, context, removed line, added line, context: the five elements read below.
  ASSERT_GE(Pll->size(), 5u);
  // The leading space in " @@ " skips the "@@" that opens the header, so the access numbers do not
  // enter the comparison.
  EXPECT_EQ((*Pll)[0].Listed.Text.substr((*Pll)[0].Listed.Text.find(" @@ ")),
            " @@ pixel clock and display channel 0");
  EXPECT_EQ((*Pll)[1].Sign + (*Pll)[1].Listed.Text, "  REG_000088 <= 0x00000006");
  EXPECT_EQ((*Pll)[2].Sign + (*Pll)[2].Listed.Offset, "- 0x000078");
  EXPECT_EQ((*Pll)[3].Sign + (*Pll)[3].Listed.Offset, "+ 0x000078");
  // Up to this write both mode sets make the same number of accesses, though the values differ.
  EXPECT_EQ((*Pll)[3].Listed.FirstAccess, (*Pll)[2].Listed.FirstAccess) << "the same place in both";
  EXPECT_EQ((*Pll)[4].Sign + (*Pll)[4].Listed.Text, "  REG_080004 <= 0x80000000");
}

}  // namespace
