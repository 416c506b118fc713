// tav410 trace --device-trace and --compare: the QEMU device's trace of the card read as the
// device writes it, listed like the host's, and held against the host simulation's trace of
// the same mode sets. The logs are the one a device would write for the simulation's own
// sequence, changed as a card could differ, or as only the time of its accesses changes it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <regex>

#include "DeviceTrace.h"
#include "DriverSession.h"
#include "ToolRunner.h"
#include "TraceAnnotator.h"

namespace {

using tx410::TraceKind;
using tx410::Tx410TraceRecord;
using Lines = std::vector<std::string>;

// Digits is a minimum width: Hex(0x68, 6) gives "0x000068", and a larger value is printed in full
// rather than cut. A 64-bit value needs at most 19 characters with its prefix and the terminating
// null, so Text has room for the widths used here.
std::string Hex(uint64_t Value, int Digits) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%0*llx", Digits, (unsigned long long)Value);
  return Text;
}

// A register without a name is written as a dash, so that the line keeps its last field.
std::string NameOr(const std::string &Name) {
  return Name.empty() ? "-" : Name;
}

// The events the QEMU device writes for these BAR 1 accesses, as its trace-events declare them.
Lines EventLines(const std::vector<Tx410TraceRecord> &Accesses) {
  const std::vector<std::optional<tav410tool::HdmiAccess>> Hdmi = tav410tool::HdmiAccessesOf(Accesses);
  Lines Out;
  for (size_t I = 0; I < Accesses.size(); I++) {
    const Tx410TraceRecord &R = Accesses[I];
    const bool Write = R.Kind == TraceKind::Write;
    // A record that reads 0 at offset 0x68 becomes "tx410_bar1_read 0x000068 => 0x00000000
    // ENABLE_CONTROL". The arrow points the other way for a write, and the tool refuses a line
    // whose arrow does not fit its event.
    Out.push_back(std::string("tx410_bar1_") + (Write ? "write " : "read ") + Hex(R.Offset, 6) +
                  (Write ? " <= " : " => ") + Hex(R.Value, 8) + " " +
                  NameOr(tav410tool::RegisterName(R.Offset)));
    // The core line comes directly after the port access that caused it, an order the tool insists
    // on. The port word 0x00012031 is followed by "tx410_hdmi_write 0x31 <= 0x20 HTOTAL_LOW".
    if (const auto &H = Hdmi[I]) {
      Out.push_back(std::string("tx410_hdmi_") + (H->Write ? "write " : "read ") + Hex(H->Index, 2) +
                    (H->Write ? " <= " : " => ") + Hex(H->Value, 2) + " " +
                    NameOr(tav410tool::HdmiRegisterName(H->Index)));
    }
  }
  return Out;
}

// The simulation's BAR 1 accesses of Start, then SetMode 1, 2, 3 and 0: the compared sequence.
const std::vector<Tx410TraceRecord> &HostSequence() {
  // Built at the first call and then shared. It is const, and the cases change the text lines that
  // EventLines makes anew from it, so no case sees the changes of another. A failed EXPECT inside
  // is charged to whichever test calls first.
  static const std::vector<Tx410TraceRecord> Accesses = [] {
    tav410tool::DriverSession Session;
    EXPECT_EQ(Session.LoadAndStart(), "");
    // The order has to be the one the tool simulates for --compare, which names it in the first
    // line of its output.
    for (UINT32 Mode : {1u, 2u, 3u, 0u}) EXPECT_EQ(Session.SetMode(Mode), EFI_SUCCESS);
    std::vector<Tx410TraceRecord> Bar1;
    for (const Tx410TraceRecord &R : Session.Events()) {
      // Drops what the device's log cannot hold: the phases and delays, which are no accesses, and
      // the frame buffer in BAR 0.
      if (R.IsAccess() && R.Bar == 1) Bar1.push_back(R);
    }
    return Bar1;
  }();
  return Accesses;
}

// The last line gets its newline too; without it the tool would take the log for one that was cut
// off.
std::string Joined(const Lines &Log) {
  std::string Text;
  for (const std::string &Line : Log) Text += Line + "\n";
  return Text;
}

// The index of the N-th line (0 = first) that matches Pattern; the test fails without one.
size_t Find(const Lines &Log, const std::string &Pattern, size_t N = 0) {
  const std::regex Match(Pattern);
  for (size_t I = 0; I < Log.size(); I++) {
    // N is counted down only on a match, because && skips the right side otherwise. With N = 2 two
    // matches are passed over and the third is returned.
    if (std::regex_search(Log[I], Match) && N-- == 0) return I;
  }
  // ADD_FAILURE marks the test as failed but does not stop it, so the caller goes on with index 0.
  ADD_FAILURE() << "no line " << Pattern;
  return 0;
}

// A poll of the driver's wait loop begins with this read: DC0_CONTROL, then the poll word.
const char *const kPollRead = "^tx410_bar1_read 0x080000 ";
// FindPoll wants this line directly after the read; a read of DC0_CONTROL followed by something
// else is not taken for a poll.
const char *const kPollWord = "^tx410_bar1_write 0x01003c <= 0x000ffffd ";

// The first line of the N-th poll of the log.
size_t FindPoll(const Lines &Log, size_t N) {
  const std::regex Read(kPollRead), Word(kPollWord);
  for (size_t I = 0; I + 1 < Log.size(); I++) {
    if (std::regex_search(Log[I], Read) && std::regex_search(Log[I + 1], Word) && N-- == 0) return I;
  }
  ADD_FAILURE() << "fewer polls";
  return 0;
}

// The line with DC0_CONTROL bit 11 the other way.
std::string OtherVsyncLevel(const std::string &Line) {
  std::smatch M;
  EXPECT_TRUE(std::regex_search(Line, M, std::regex("0x080000 (=>|<=) 0x([0-9a-f]{8})"))) << Line;
  // The second group holds the eight digits without their prefix. 0x2f007902 has bit 11 set and
  // becomes 0x2f007102.
  const uint32_t Value = (uint32_t)std::stoul(M[2], nullptr, 16) ^ 0x800;
  // Hex puts "0x" in front, which substr(2) takes off again because the line still has its own.
  // Length and register name stay as they were.
  return Line.substr(0, (size_t)M.position(2)) + Hex(Value, 8).substr(2) +
         Line.substr((size_t)(M.position(2) + 8));
}

// Change edits a log that matches the host's exactly, so whatever the tool reports comes from that
// edit.
struct CompareCase {
  const char *Name;
  std::function<void(Lines &)> Change;
  int Exit;
  std::vector<std::string> Expected;  // lines of the output, in this order
};

// A std::function has no readable form, so failures show the name.
void PrintTo(const CompareCase &Case, std::ostream *Out) {
  *Out << Case.Name;
}

class DeviceTraceCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(DeviceTraceCompare, HoldsTheDevicesTraceAgainstTheHostsOfTheSameModeSets) {
  const CompareCase &Case = GetParam();
  // A new log for each case, since Change works in place.
  Lines Log = EventLines(HostSequence());
  Case.Change(Log);
  const tooltest::ToolResult R = tooltest::RunTool({"trace", "--compare", "-"}, Joined(Log));
  EXPECT_EQ(R.ExitCode, Case.Exit) << R.Out << R.Err;
  // Standard error is put behind standard output, so an expected error message has to be listed
  // last.
  const Lines Out = tooltest::SplitLines(R.Out + R.Err);
  auto At = Out.begin();
  for (const std::string &Line : Case.Expected) {
    // Each search starts at the line that matched before, not after it, so several expected texts
    // may be found in one line: "## the device's trace ends after access " and ", in SetMode(0),
    // ..." are two parts of the same heading. Lines in between are skipped.
    At = std::find_if(At, Out.end(), [&](const std::string &L) { return L.find(Line) != std::string::npos; });
    ASSERT_NE(At, Out.end()) << "missing, or out of order: " << Line << "\n" << R.Out << R.Err;
  }
}

// Polls [First, First + Count) of the log, each four lines long (a flag that sets at once).
void ErasePolls(Lines &Log, size_t First, size_t Count) {
  // Correct only while each erased poll has four lines, that is while its flag was set at the
  // first read. ErasePolls(Log, 1, 5) removes 20 lines and leaves poll 0 standing.
  const size_t At = FindPoll(Log, First);
  Log.erase(Log.begin() + (std::ptrdiff_t)At, Log.begin() + (std::ptrdiff_t)(At + 4 * Count));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceTraceCompare,
    ::testing::Values(
        CompareCase{"TheSameAccesses",
                    [](Lines &) {},
                    0,
                    {"# the device's trace - against the host simulation's: Start, SetMode(1), SetMode(2), "
                     "SetMode(3), SetMode(0)",
                     "Start: bring-up", "Start: mode set of mode 0", "SetMode(1)", "SetMode(0)",
                     "equal, access by access"}},
        CompareCase{"QemusTimestampsAndOtherLogLinesBetween",
                    [](Lines &Log) {
                      // The prefix goes on before the foreign lines are inserted, so those stay
                      // without one. They must be passed over at the front as well as in the
                      // middle of the accesses.
                      for (std::string &Line : Log) Line = "4242@1767200000.123456:" + Line;
                      Log.insert(Log.begin() + 100, "tx410: the HDMI sink has no valid mode (0x0 total)");
                      Log.insert(Log.begin(),
                                 "Invalid read at addr 0xCD8, size 4, region 'acpi-cpu-hotplug'");
                    },
                    0,
                    {"equal"}},
        CompareCase{"AWaitThatTookMorePollsOfEitherLevel",
                    [](Lines &Log) {
                      // Three more polls before the first, the sync bit high in one of them.
                      const size_t At = FindPoll(Log, 0);
                      // Copied out of the log first, because the insertions below may move its
                      // storage and make iterators into it invalid.
                      const Lines Poll(Log.begin() + (std::ptrdiff_t)At,
                                       Log.begin() + (std::ptrdiff_t)At + 4);
                      Lines More = Poll;
                      More[0] = OtherVsyncLevel(More[0]);
                      for (const Lines &Add : {Poll, More, Poll})
                        Log.insert(Log.begin() + (std::ptrdiff_t)At, Add.begin(), Add.end());
                    },
                    0,
                    {"equal"}},
        CompareCase{"AWaitThatTookFewerPolls", [](Lines &Log) { ErasePolls(Log, 1, 5); }, 0, {"equal"}},
        CompareCase{"AFlagThatTookMoreReads",
                    [](Lines &Log) {
                      // Two lines on from the start of the poll, past the DC0_CONTROL read and the
                      // poll word, stands the first read of the flag. The added reads go before
                      // it, as if the flag had taken longer to appear.
                      const size_t At = FindPoll(Log, 3) + 2;
                      Log.insert(Log.begin() + (std::ptrdiff_t)At, 2,
                                 "tx410_bar1_read 0x01003c => 0x000ffff5 VSYNC_STATUS");
                    },
                    0,
                    {"equal"}},
        CompareCase{"TheSyncBitWrittenBackAtAnotherLevel",
                    [](Lines &Log) {
                      // 0x2f007902 becomes 0x2f007102 here. The write then differs from the host's
                      // in bit 11 alone, and that must not count as a difference.
                      const size_t At = Find(Log, "^tx410_bar1_write 0x080000 <= 0x2f007902");
                      Log[At] = OtherVsyncLevel(Log[At]);
                    },
                    0,
                    {"equal"}},
        CompareCase{"AFlagThatNeverCameAndPollsThatNoLongerReadIt",
                    [](Lines &Log) {
                      // A status logic given up on: from one poll on, the arm and the
                      // acknowledgement without a read between.
                      for (size_t N = 2; N < 6; N++)
                        Log.erase(Log.begin() + (std::ptrdiff_t)FindPoll(Log, N) + 2);
                    },
                    1,
                    {"## the first access that differs: Start: mode set of mode 0, power-up", "  host  ",
                     "DC0_CONTROL <= 0x23007106", "  device", "DC0_CONTROL => 0x21007",
                     "[in a run of 4 vertical-sync polls]  [line "}},
        CompareCase{
            "ADifferentValue",
            [](Lines &Log) {
              // N = 2 is the third write of this register. Each mode set writes it once, so the
              // writes belong to Start, SetMode(1) and SetMode(2) in turn, and the report must
              // name SetMode(2).
              Log[Find(Log, "^tx410_bar1_write 0x000078 <= ", 2)] =
                  "tx410_bar1_write 0x000078 <= 0x0ef55555 PLL_CONTROL";
            },
            1,
            {"## the first access that differs: SetMode(2), pixel clock and display channel 0", "  host  ",
             "PLL_CONTROL <= 0x0", "  device", "PLL_CONTROL <= 0x0EF55555",
             "tav410 trace: the device's trace differs from the host simulation's in SetMode(2), pixel "
             "clock and display channel 0, at device access"}},
        CompareCase{"AnExtraAccess",
                    [](Lines &Log) {
                      // Inserted in front of the first DC0_STRIDE line, so the report must set the
                      // host's stride write against the extra access, although the trace would
                      // agree again one line later.
                      Log.insert(Log.begin() + (std::ptrdiff_t)Find(Log, "DC0_STRIDE"),
                                 "tx410_bar1_write 0x080030 <= 0x00000001 REG_080030");
                    },
                    1,
                    {"## the last accesses alike on both sides",
                     "## the first access that differs: Start: mode set "
                     "of mode 0, pixel clock and display channel 0",
                     "  host  ", "DC0_STRIDE <= 0x0A000A00", "  device", "REG_080030 <= 0x00000001"}},
        CompareCase{
            "AMissingHdmiAccess",
            [](Lines &Log) { Log.erase(Log.begin() + (std::ptrdiff_t)Find(Log, "^tx410_hdmi_write 0x31 ")); },
            1,
            {"## the first access that differs: Start: mode set of mode 0, HDMI transmitter",
             "(HDMI[0x31 HTOTAL_LOW] <= 0x20)", "  device", "HDMI_PORT <= 0x00012031"}},
        // A trace cut short, wherever it was cut, is no difference: it ends where the host's goes on.
        CompareCase{"AModeSetCutShort",
                    [](Lines &Log) { Log.resize(Find(Log, "^tx410_bar1_write 0x000078 <= ", 4)); },
                    1,
                    {"## the device's trace ends after access ",
                     ", in SetMode(0), pixel clock and display channel 0; the host's goes on with",
                     "  host  ", "PLL_CONTROL <= ", "the trace is cut short"}},
        CompareCase{"CutBetweenAnHdmiPortWriteAndItsCoreAccess",
                    [](Lines &Log) { Log.resize(Find(Log, "^tx410_hdmi_write 0x31 ")); },
                    1,
                    {"## the device's trace ends after access ",
                     ", in Start: mode set of mode 0, HDMI transmitter; "
                     "the host's goes on with",
                     "  host  ", "the trace is cut short"}},
        CompareCase{"CutInsideAPollsReads",
                    [](Lines &Log) {
                      // The same place as in AFlagThatTookMoreReads: past the DC0_CONTROL read and
                      // the poll word.
                      const size_t At = FindPoll(Log, 3) + 2;
                      Log.insert(Log.begin() + (std::ptrdiff_t)At, 2,
                                 "tx410_bar1_read 0x01003c => 0x000ffff5 VSYNC_STATUS");
                      // Keeps the two added reads as the last lines and drops the original flag
                      // read. The extra reads count as part of the poll, so the next access
                      // expected from the host is the acknowledging write and not another read.
                      Log.resize(At + 2);
                    },
                    1,
                    {"## the device's trace ends after access ", "; the host's goes on with", "  host  ",
                     "VSYNC_STATUS <= 0x00000008", "the trace is cut short"}},
        CompareCase{"CutInsideARunOfPolls",
                    [](Lines &Log) { Log.resize(FindPoll(Log, 2) + 2); },
                    1,
                    {"## the device's trace ends after access ", "; the host's goes on with", "  host  ",
                     "the trace is cut short"}},
        CompareCase{"CutInsideARunOfPollsAfterAnotherValue",
                    [](Lines &Log) {
                      const size_t At = FindPoll(Log, 2);
                      // The poll word gets a value the host never writes there, and the log ends
                      // right after it. A wrong value before the cut must be reported as a
                      // difference and not excused as a short trace.
                      Log[At + 1] = "tx410_bar1_write 0x01003c <= 0x000ffff9 VSYNC_STATUS";
                      Log.resize(At + 2);
                    },
                    1,
                    {"## the first access that differs: ", "tav410 trace: the device's trace differs"}},
        CompareCase{
            "MoreThanTheSequence",
            [](Lines &Log) { Log.push_back("tx410_bar1_read 0x000068 => 0x00002006 ENABLE_CONTROL"); },
            1,
            {"## the first access that differs: after SetMode(0), where the host's trace ends",
             "  host    (no more accesses", "  device", "0x000068  ENABLE_CONTROL => 0x00002006"}}));

// What is not a device trace, or not all of one, is refused with its line, for both uses.
struct BadLog {
  const char *Name;
  // Passed to the tool as it stands, not through Joined, so a case can leave out the final
  // newline.
  std::string Text;
  std::string Problem;  // what follows "tav410 trace: standard input, "
};

void PrintTo(const BadLog &Case, std::ostream *Out) {
  *Out << Case.Name;
}

class DeviceTraceBadInput : public ::testing::TestWithParam<BadLog> {};

TEST_P(DeviceTraceBadInput, SaysWhatIsWrongWithTheLineAndFails) {
  // Both uses have to refuse the same input in the same words. Standard output must stay empty
  // even where good lines come before the bad one, so no partial listing is printed.
  for (const char *Use : {"--device-trace", "--compare"}) {
    const tooltest::ToolResult R = tooltest::RunTool({"trace", Use, "-"}, GetParam().Text);
    EXPECT_EQ(R.ExitCode, 1) << Use;
    EXPECT_EQ(R.Out, "") << Use;
    EXPECT_EQ(R.Err, "tav410 trace: standard input, " + GetParam().Problem + "\n") << Use;
  }
}

const std::string kGood = "tx410_bar1_read 0x000068 => 0x00000000 ENABLE_CONTROL\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceTraceBadInput,
    ::testing::Values(
        BadLog{"Empty", "",
               "none of its 0 lines is an event of the TX410 device: not a device trace (QEMU writes "
               "them with -trace 'tx410_*')"},
        BadLog{
            "AnotherLog", "Invalid read at addr 0xCD8\nvirtio: bogus\n",
            "none of its 2 lines is an event of the TX410 device: not a device trace (QEMU writes them with "
            "-trace 'tx410_*')"},
        BadLog{"CutOffWithoutItsEnd", kGood + "tx410_bar1_write 0x0800",
               "line 2: the last line is cut off (no end of line): 'tx410_bar1_write 0x0800'"},
        BadLog{"CutOffInTheEvent", kGood + "12@3.000004:tx410_bar1_write 0x0800\n",
               "line 2: not a BAR 1 access as the device writes one: 'tx410_bar1_write 0x0800'"},
        BadLog{"AReadWithAWritesArrow", "tx410_bar1_read 0x000068 <= 0x00000000 ENABLE_CONTROL\n",
               "line 1: not a BAR 1 access as the device writes one: 'tx410_bar1_read 0x000068 <= 0x00000000 "
               "ENABLE_CONTROL'"},
        BadLog{"AnotherRegisterMap", kGood + kGood + "tx410_bar1_read 0x080000 => 0x00000000 DC_CONTROL\n",
               "line 3: the device names BAR 1 offset 0x080000 'DC_CONTROL' where the register map says "
               "'DC0_CONTROL': a trace of another register map: 'tx410_bar1_read 0x080000 => 0x00000000 "
               "DC_CONTROL'"},
        BadLog{
            "AnHdmiAccessNoPortAccessMade", kGood + "tx410_hdmi_write 0x31 <= 0x20 HTOTAL_LOW\n",
            "line 2: an HDMI core write that does not follow an HDMI_PORT write: 'tx410_hdmi_write 0x31 <= "
            "0x20 HTOTAL_LOW'"},
        BadLog{
            "AnHdmiAccessOtherThanItsPortWord",
            "tx410_bar1_write 0x0800c0 <= 0x00012031 HDMI_PORT\ntx410_hdmi_write 0x31 <= 0x21 HTOTAL_LOW\n",
            "line 2: an HDMI core access that is not the one its HDMI_PORT word makes: 'tx410_hdmi_write "
            "0x31 "
            "<= 0x21 HTOTAL_LOW'"},
        BadLog{"AnUnknownEvent", kGood + "tx410_bar2_read 0x0 => 0x0 X\n",
               "line 2: 'tx410_bar2_read' is no event of the TX410 device: 'tx410_bar2_read 0x0 => 0x0 X'"}));

// The device's trace of Start lists as the host's does, line for line, but for what the device
// has no record of: the driver's phases, its delays and the frame buffer.
TEST(DeviceTraceListing, ListsTheCardsAccessesAsTheHostsTraceListsThem) {
  const tooltest::ToolResult Host = tooltest::RunTool({"trace", "--bring-up"});
  ASSERT_EQ(Host.ExitCode, 0) << Host.Err;
  Lines Expected;
  // Annotations takes the text out of each listed line. The filter drops empty texts, the phase
  // headings beginning with "#", the delays and the frame buffer accesses, so that what remains
  // can be compared with the device's listing.
  for (const std::string &Text : tooltest::Annotations(tooltest::SplitLines(Host.Out))) {
    if (!Text.empty() && Text.rfind("#", 0) != 0 && Text.rfind("delay ", 0) != 0 &&
        Text.rfind("BAR0[", 0) != 0)
      Expected.push_back(Text);
  }
  tav410tool::DriverSession Session;
  // Loads and starts without a SetMode, to match the --bring-up listing above.
  ASSERT_EQ(Session.LoadAndStart(), "");
  std::vector<Tx410TraceRecord> Start;
  for (const Tx410TraceRecord &R : Session.Events()) {
    if (R.IsAccess() && R.Bar == 1) Start.push_back(R);
  }
  Lines Log = EventLines(Start);
  // Index 2 falls after the second access because neither of the first two has an HDMI line of its
  // own. The update is not an access, so the counts below are still Start.size().
  Log.insert(Log.begin() + 2, "tx410_display_update channel off 640x480 pitch 0 format 0");
  const tooltest::ToolResult R = tooltest::RunTool({"trace", "--device-trace", "-"}, Joined(Log));
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const Lines Listed = tooltest::SplitLines(R.Out);
  ASSERT_GT(Listed.size(), 3u);
  EXPECT_EQ(Listed[0].rfind(
                "# the device's trace -: " + std::to_string(Start.size()) + " BAR 1 accesses (lines 1-", 0),
            0u)
      << Listed[0];
  // The update came after the first two accesses, each a line of its own.
  EXPECT_EQ(tooltest::ParseListed(Listed[3]).Text, "display update: channel off 640x480 pitch 0 format 0");
  // 0 means that the line has no access number, as accesses count from 1.
  EXPECT_EQ(tooltest::ParseListed(Listed[3]).FirstAccess, 0u);
  Lines Got;
  // Leaves out the heading and the display update, which have no counterpart in Expected.
  for (size_t I = 1; I < Listed.size(); I++) {
    if (I != 3) Got.push_back(tooltest::ParseListed(Listed[I]).Text);
  }
  // Where the driver waits between a core write and a strobe pair on HDMI_CONTROL, the host's
  // delay keeps the two apart; the device's trace has no delays and reads the pair as the
  // write's latch pulse.
  const std::regex Latched(R"(^(.*)  latched \(HDMI_CONTROL 0x([0-9A-F]{2}), 0x([0-9A-F]{2})\)$)");
  Lines Unlatched;
  for (const std::string &Line : Got) {
    std::smatch M;
    // Unlatched.size() serves as the index of the matching line in Expected, so the two lists have
    // to stay in step. A line is kept as it is if it has no latch suffix, or if the host lists the
    // same pulse as latched.
    if (!std::regex_match(Line, M, Latched) ||
        (Unlatched.size() < Expected.size() && Expected[Unlatched.size()] == Line)) {
      Unlatched.push_back(Line);
      continue;
    }
    // The first group is the core write without its latch suffix, as the host lists it when a
    // delay comes between.
    Unlatched.push_back(M[1]);
    // Groups 2 and 3 are the two strobe values, so a 05 is looked for as "HDMI_CONTROL <=
    // 0x00000005".
    for (int Pulse : {2, 3}) {
      const std::string Word = "HDMI_CONTROL <= 0x000000" + M[Pulse].str();
      const size_t At = Unlatched.size();
      // The host's own line is taken over, as it may carry more text after the word. If the word
      // is not there nothing is added, and the comparison below fails at that place.
      if (At < Expected.size() && Expected[At].rfind(Word, 0) == 0) Unlatched.push_back(Expected[At]);
    }
  }
  // Runs to the longer of the two lists, with "(none)" for what the shorter one lacks, so a
  // difference in length is shown with its first unmatched line. ASSERT stops there, since one
  // missing line would shift the rest.
  for (size_t I = 0; I < std::max(Unlatched.size(), Expected.size()); I++) {
    ASSERT_EQ(I < Unlatched.size() ? Unlatched[I] : "(none)", I < Expected.size() ? Expected[I] : "(none)")
        << "line " << I;
  }
  // Numbered from the file's first access, every access once.
  EXPECT_EQ(tooltest::ParseListed(Listed[1]).FirstAccess, 1u);
  // Together with the check above, this shows that the display update did not use up an access
  // number.
  EXPECT_EQ(tooltest::ParseListed(Listed.back()).LastAccess, Start.size());

  const tooltest::ToolResult Csv =
      tooltest::RunTool({"trace", "--device-trace", "-", "--format", "csv"}, Joined(Log));
  ASSERT_EQ(Csv.ExitCode, 0) << Csv.Err;
  const Lines Rows = tooltest::SplitLines(Csv.Out);
  // One heading row and one row per access; the display update gets none.
  EXPECT_EQ(Rows.size(), Start.size() + 1);
  // Fixes the first access's row field by field, with the empty fields at its end.
  EXPECT_EQ(Rows.at(1), "1,,read,1,0x00006C,4,1,0x00000000,PLL_25MHZ,,");
}

}  // namespace
