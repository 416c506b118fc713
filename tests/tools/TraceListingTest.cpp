// The forms a trace is read in: listing lines with their accesses and offsets, phase headers,
// the hunks of a diff, and the CSV rows for a capture.
#include <gtest/gtest.h>

#include <sstream>

#include "ToolRunner.h"
#include "TraceCsv.h"
#include "TraceListing.h"

namespace {

using tav410tool::TraceLine;
using tx410::TraceKind;
using tx410::Tx410TraceRecord;

// Builds a line with few arguments. Without Last it stands for the single access First, so L("a",
// 1) covers 1 to 1; with First 0 it stands for no access, as a delay does, and Last is forced to
// 0.
TraceLine L(const std::string &Text, uint64_t First, uint64_t Last = 0, uint8_t Phase = 0,
            uint64_t Offset = 0) {
  return {Text, Phase, First, First == 0 ? 0 : Last == 0 ? First : Last, 1, Offset};
}

// The numbers are right-aligned in eleven characters, whether one access or a range, so that the
// offsets line up. A line without an access keeps both columns blank, and its annotation still
// starts in the same place.
TEST(ListingLine, NumbersOffsetThenTheAnnotation) {
  const struct {
    TraceLine Line;
    const char *Text;
  } Cases[] = {
      {L("DC0_CONTROL => 0x00000000", 89, 89, 2, 0x080000),
       "         89  0x080000  DC0_CONTROL => 0x00000000"},
      {L("HDMI[0x31 HTOTAL_LOW] <= 0x20", 124, 125, 3, 0x0800C0),
       "    124-125  0x0800C0  HDMI[0x31 HTOTAL_LOW] <= 0x20"},
      {L("delay 8 units", 0), "                       delay 8 units"},
  };
  for (const auto &Case : Cases) EXPECT_EQ(tav410tool::ListingLine(Case.Line), Case.Text);
}

// A header is due where the phase changes, not on each line: the delay shares phase 2 with the
// line before it and opens nothing. Phase 0 has no header, so "a" directly follows the title.
TEST(Listing, OpensEachPhaseTheLinesEnterWithItsHeader) {
  std::ostringstream Out;
  tav410tool::WriteListing(Out, "SetMode(1)",
                           {L("a", 1, 1, 0), L("b", 2, 2, 2), L("delay 1 unit", 0, 0, 2), L("c", 3, 3, 3),
                            L("d", 4, 4, 4), L("e", 5, 5, 5), L("f", 6, 6, 6)});
  const std::vector<std::string> Lines = tooltest::SplitLines(Out.str());
  std::vector<std::string> Headers;
  for (const std::string &Line : Lines) {
    if (Line[0] == '#') Headers.push_back(Line);
  }
  EXPECT_EQ(Headers, (std::vector<std::string>{"# SetMode(1)", "## power-down", "## HDMI transmitter",
                                               "## pixel clock and display channel 0",
                                               "## frame-buffer clear", "## power-up"}));
  // Seven lines, one title and five phase headers: 13 in all, so nothing was dropped or added.
  EXPECT_EQ(Lines.size(), 7u + Headers.size());
  EXPECT_EQ(Lines[1], tav410tool::ListingLine(L("a", 1)));
  EXPECT_EQ(Lines[2], "## power-down");
}

// Listings that differ in some lines: the hunks, their positions and a line of context each
// side. B's numbers run one ahead of A's after its extra line.
struct DiffCase {
  const char *Name;
  // A is the side marked '-', B the side marked '+'.
  std::vector<TraceLine> A, B;
  std::vector<std::string> Hunks;  // listing columns left out
};

// GoogleTest finds this overload by its name and the argument's type, and prints the case's name
// instead of the raw bytes of the struct.
void PrintTo(const DiffCase &Case, std::ostream *Out) {
  *Out << Case.Name;
}

// "- a" for "- " + ListingLine(a): the annotation alone, for a readable table.
std::string WithoutColumns(const std::string &Line) {
  // Hunk headers have no listing columns to cut.
  if (Line.rfind("@@", 0) == 0) return Line;
  // The listing line of an empty annotation consists of the columns alone, so its length is what
  // has to be cut after the two characters of the sign. The table thus does not depend on the
  // column widths.
  return Line.substr(0, 2) + Line.substr(2 + tav410tool::ListingLine(L("", 1)).size());
}

class Diff : public ::testing::TestWithParam<DiffCase> {};

TEST_P(Diff, GivesTheseHunks) {
  std::vector<std::string> Got;
  for (const std::string &Line : tav410tool::DiffListings(GetParam().A, GetParam().B))
    Got.push_back(WithoutColumns(Line));
  EXPECT_EQ(Got, GetParam().Hunks);
}

// The base listing for most cases. Its phases change after "b" and after "e", so that the phase
// named in a hunk header can be told from the phase of its context line.
const std::vector<TraceLine> kSix = {L("a", 1, 1, 2), L("b", 2, 2, 2), L("c", 3, 3, 3),
                                     L("d", 4, 4, 3), L("e", 5, 5, 3), L("f", 6, 6, 4)};

// The numbers in a hunk header are those of the hunk's first access on each side, while the phase
// is that of its first changed line. In OneChangedLine the numbers come from "b", access 2 in the
// power-down, but the header names the HDMI transmitter because "c" belongs to it. In
// FarChangesAreTwoHunks "c" is access 3 in A and 4 in B, hence "-3 +4".
INSTANTIATE_TEST_SUITE_P(
    Cases, Diff,
    ::testing::Values(DiffCase{"Alike", kSix, kSix, {}},
                      DiffCase{"OneChangedLine",
                               kSix,
                               {L("a", 1, 1, 2), L("b", 2, 2, 2), L("C", 3, 3, 3), L("d", 4, 4, 3),
                                L("e", 5, 5, 3), L("f", 6, 6, 4)},
                               {"@@ -2 +2 @@ HDMI transmitter", "  b", "- c", "+ C", "  d"}},
                      // At the very start there is no line before; the position is the first access.
                      DiffCase{"FirstLine",
                               kSix,
                               {L("A", 1, 1, 2), L("b", 2, 2, 2), L("c", 3, 3, 3), L("d", 4, 4, 3),
                                L("e", 5, 5, 3), L("f", 6, 6, 4)},
                               {"@@ -1 +1 @@ power-down", "- a", "+ A", "  b"}},
                      DiffCase{"LineOnlyInBAtTheEnd",
                               kSix,
                               {L("a", 1, 1, 2), L("b", 2, 2, 2), L("c", 3, 3, 3), L("d", 4, 4, 3),
                                L("e", 5, 5, 3), L("f", 6, 6, 4), L("g", 7, 7, 5)},
                               {"@@ -6 +6 @@ frame-buffer clear", "  f", "+ g"}},
                      // Two changes with two shared lines between: their context meets, one hunk.
                      DiffCase{"NearChangesShareAHunk",
                               kSix,
                               {L("A", 1, 1, 2), L("b", 2, 2, 2), L("c", 3, 3, 3), L("D", 4, 4, 3),
                                L("e", 5, 5, 3), L("f", 6, 6, 4)},
                               {"@@ -1 +1 @@ power-down", "- a", "+ A", "  b", "  c", "- d", "+ D", "  e"}},
                      // Three shared lines between: two hunks, the middle line left out; B's extra line moves
                      // its later numbers on.
                      DiffCase{"FarChangesAreTwoHunks",
                               kSix,
                               {L("x", 1, 1, 2), L("a", 2, 2, 2), L("b", 3, 3, 2), L("c", 4, 4, 3),
                                L("E", 5, 5, 3), L("f", 6, 6, 4)},
                               {"@@ -1 +1 @@ power-down", "+ x", "  a", "@@ -3 +4 @@ HDMI transmitter", "  c",
                                "- d", "- e", "+ E", "  f"}},
                      // A delay stands for no access: the hunk's position is the next line's.
                      DiffCase{
                          "DelaysHaveNoNumber",
                          {L("a", 1, 1, 2), L("delay 8 units", 0, 0, 2), L("b", 2, 2, 2)},
                          {L("a", 1, 1, 2), L("delay 9 units", 0, 0, 2), L("b", 2, 2, 2)},
                          {"@@ -1 +1 @@ power-down", "  a", "- delay 8 units", "+ delay 9 units", "  b"}}),
    [](const ::testing::TestParamInfo<DiffCase> &Info) { return std::string(Info.param.Name); });

// The phase given by a marker holds for the rows after it until the next marker. A register
// without a name, here 0x0000F0, still gets its row, with the last three columns empty. A port
// read is given the HDMI name of its index just as a write is.
TEST(Csv, OneRowPerAccessWithItsNumberPhaseAndNames) {
  // Markers and delays take no number. The write to 0x000068 is access 1, the first port write 2,
  // the port read after the delay 3, and so on up to 7.
  const std::vector<Tx410TraceRecord> Trace = {
      {TraceKind::Write, 0x000068, 0x2},
      Tx410TraceRecord::PhaseMarker(3),
      {TraceKind::Write, 0x0800C0, 0x00012031},
      Tx410TraceRecord::DelayOf(1),
      {TraceKind::Read, 0x0800C0, 0x00002031},
      {TraceKind::Write, 0x000078, 0x0A640000},
      {TraceKind::Write, 0x0000F0, 0x1},
      Tx410TraceRecord::PhaseMarker(4),
      {TraceKind::Write, 0, EfiPciIoWidthFillUint32, 0, 0x800000, 0},
      {TraceKind::Read, 0, EfiPciIoWidthUint32, 0x2800, 640, 0xFF0000},
  };
  std::ostringstream Out;
  // The range counts records, not accesses. Beginning at record 1 leaves out the row of the first
  // write, but that write is still counted, so the first row has number 2.
  tav410tool::WriteTraceCsv(Out, Trace, 1, Trace.size());
  EXPECT_EQ(tooltest::SplitLines(Out.str()),
            (std::vector<std::string>{
                "2,HDMI transmitter,write,1,0x0800C0,4,1,0x00012031,HDMI_PORT,Index=0x31 Data=0x20 "
                "WriteStrobe,HDMI[0x31 HTOTAL_LOW]",
                "3,HDMI transmitter,read,1,0x0800C0,4,1,0x00002031,HDMI_PORT,Index=0x31 Data=0x20,HDMI[0x31 "
                "HTOTAL_LOW]",
                "4,HDMI transmitter,write,1,0x000078,4,1,0x0A640000,PLL_CONTROL,Multiplier=36 PostDivider=1 "
                "MultiplierBand=1 AlwaysOne -> 108.000 MHz,",
                "5,HDMI transmitter,write,1,0x0000F0,4,1,0x00000001,,,",
                "6,pixel clock and display channel 0,fill,0,0x000000,4,8388608,0x00000000,,,",
                "7,pixel clock and display channel 0,read,0,0x002800,4,640,0x00FF0000,,,",
            }));
}

}  // namespace
