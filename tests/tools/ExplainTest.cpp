// tav410 explain: from a serial line to the site it comes from and what it means there.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>

#include "Tav410DiagnosticTable.h"
#include "ToolRunner.h"

namespace {

using tooltest::RunTool;

// The lines explain printed, but for where each site prints in the sources ("printed: ..."),
// which moves with every edit of the driver; PrintsTheSourceLineOfEachSite holds those.
std::vector<std::string> WithoutPrintedAt(const std::string &Out) {
  std::vector<std::string> Lines;
  for (const std::string &Line : tooltest::SplitLines(Out)) {
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test; a line with the word further in is kept, as are the empty lines between
    // reports.
    if (Line.rfind("printed: ", 0) != 0) Lines.push_back(Line);
  }
  return Lines;
}

// Shared by the cases that give the status as a number: they differ in how the status is decoded,
// not in what the site means.
const char *const kEnableMeaning =
    "meaning: Start could not enable the I/O, memory and bus-master decodes; it restores the saved "
    "attributes, "
    "gives the controller back and returns the status";

// The report for a status line with no assertion after it. Status goes into two of the lines and
// may carry its own decoding, as in "0x80000009 = Out of Resources, the 32-bit form". The list of
// sites is literal, so a change to the driver's status assertions or their numbers has to be
// repeated here.
std::vector<std::string> StatusOnly(const std::string &Status, const std::string &Code,
                                    const std::string &Meaning) {
  return {"assert:  ASSERT_EFI_ERROR: a status the driver held not to be an error was " + Status +
              "; the ASSERT line after it names the site",
          "status:  " + Status + " (" + Code + "): " + Meaning,
          "sites:   Tav410(360) StartGraphicsOutput, Tav410(736) RegisterRead, Tav410(759) RegisterWrite, "
          "Tav410(1235) EntryDriverBinding, Tav410(1248) EntrySupportedVersion"};
}

// Checks whole reports, line by line and in order, apart from the printed line. Where the
// arguments hold two separate diagnostics, an empty string in the expected lines stands for the
// blank line between their reports; a status line joined to its assertion gives one report.
TEST(Explain, NamesTheSiteItsMeaningAndTheStatus) {
  // Args leaves out the word explain, which the loop puts in front. In the case without a status
  // name, 0x8000000000000064 is the error bit 63 plus 0x64, hence error 100.
  const struct {
    std::vector<std::string> Args;
    std::vector<std::string> Lines;
  } Cases[] = {
      // A bare "line:" is Start's, in Tav410.
      {{"line:274,Status:Unsupported"},
       {"site:    Tav410 line:274 (StartEnableAttributes)",
        "meaning: Start could not enable the I/O, memory and bus-master decodes; it restores the saved "
        "attributes, gives the controller back and returns the status",
        "status:  Unsupported (what Attributes(Enable) returned)"}},
      {{"ASSERT Tav410GraphicsOutput(274): CR has Bad Signature"},
       {"site:    Tav410GraphicsOutput line 274 (BltSignature)",
        "meaning: Blt was called through an interface that is not this driver's GOP (CR has Bad Signature)",
        "assert:  CR has Bad Signature"}},
      // The status line before an assertion gives it its status; the lines may come together.
      {{"\nASSERT_EFI_ERROR (Status = Device Error)\r\nASSERT Tav410(736): !EFI_ERROR (Status)\n"},
       {"site:    Tav410 line 736 (RegisterRead)",
        "meaning: PCI I/O refused a read of a BAR 1 register; the machine halts",
        "assert:  !EFI_ERROR (Status)", "status:  Device Error (what Mem.Read returned)"}},
      // One line per argument: the status line still reaches the assertion after it.
      {{"ASSERT_EFI_ERROR (Status = Device Error)", "ASSERT Tav410(736): !EFI_ERROR (Status)"},
       {"site:    Tav410 line 736 (RegisterRead)",
        "meaning: PCI I/O refused a read of a BAR 1 register; the machine halts",
        "assert:  !EFI_ERROR (Status)", "status:  Device Error (what Mem.Read returned)"}},
      {{"line:244,Status:0x0", "line:246,Status:Unsupported"},
       {"site:    Tav410 line:244 (StartVgaDecodeStatus)",
        "meaning: the controller supports neither or both of the two VGA I/O decodes (line 246 follows); "
        "Start goes on, the controller works through its BARs",
        "status:  0x0 = Success (the status of the supported-attributes query as a number: 0x0, as it "
        "succeeded)",
        "", "site:    Tav410 line:246 (StartVgaDecodeUnsupported)",
        "meaning: the second line of the VGA I/O decode report after line 244; Start goes on",
        "status:  Unsupported (always Unsupported; reported, not returned)"}},
      // A status as a number is the status it is: 64 bits, the 32-bit form (its error bit is
      // bit 31), and a code that has no name.
      {{"line:274,Status:0x8000000000000003"},
       {"site:    Tav410 line:274 (StartEnableAttributes)", kEnableMeaning,
        "status:  0x8000000000000003 = Unsupported (what Attributes(Enable) returned)"}},
      {{"line:274,Status:0x80000007"},
       {"site:    Tav410 line:274 (StartEnableAttributes)", kEnableMeaning,
        "status:  0x80000007 = Device Error, the 32-bit form (what Attributes(Enable) returned)"}},
      {{"line:224,Status:0x8000000000000064"},
       {"site:    Tav410 line:224 (StartOpenPciIo)",
        "meaning: Start could not open the controller's PCI I/O BY_DRIVER and returns the status",
        "status:  0x8000000000000064 = error 100, a code without a name (what OpenProtocol returned: Access "
        "Denied or Already Started while another driver holds it)"}},
      // A status line alone is the status it names, and the sites that assert so.
      {{"ASSERT_EFI_ERROR (Status = Device Error)"},
       StatusOnly("Device Error", "EFI_DEVICE_ERROR, 0x8000000000000007",
                  "the physical device reported an error while "
                  "attempting the operation")},
      {{"ASSERT_EFI_ERROR (Status = 0x80000009)", "line:202,Status:Out of Resources"},
       [] {
         // The second argument is a report with a status of its own, not an assertion, so it does
         // not take up the status line before it. That line is therefore explained alone, and the
         // report for line:202 follows after a blank line.
         std::vector<std::string> Lines = StatusOnly("0x80000009 = Out of Resources, the 32-bit form",
                                                     "EFI_OUT_OF_RESOURCES, 0x8000000000000009",
                                                     "a resource has run out (memory, most often)");
         Lines.insert(Lines.end(), {"", "site:    Tav410 line:202 (StartAllocateContext)",
                                    "meaning: Start could not allocate the device context and returns",
                                    "status:  Out of Resources (always Out of Resources)"});
         return Lines;
       }()},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Args[0]);
    // The lambda builds the argument list in place, with the subcommand first and the case's lines
    // after it as separate arguments.
    const tooltest::ToolResult R = RunTool([&] {
      std::vector<std::string> Args = {"explain"};
      Args.insert(Args.end(), Case.Args.begin(), Case.Args.end());
      return Args;
    }());
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(WithoutPrintedAt(R.Out), Case.Lines);
  }
}

// Each site's number is a fixed code, and explain says so and where the print stands: the
// line it names in the driver's sources holds the site's number in a DEBUG or an assertion.
TEST(Explain, PrintsTheSourceLineOfEachSite) {
  // Runs over the diagnostic table itself, so a site added there is checked without a change here.
  for (const TAV410_DIAGNOSTIC_SITE &Site : mTav410DiagnosticSites) {
    const std::string Number = std::to_string(Site.Number);
    // Writes the site back in the form the driver prints it. A Line site 274 becomes
    // "line:274,Status:Unsupported"; the other kind names its file and ends in a dummy expression
    // x, since the site is found by file and number.
    const std::string Line = Site.Kind == Tav410SiteKind::Line
                                 ? "line:" + Number + ",Status:Unsupported"
                                 : "ASSERT " + std::string(Site.File) + "(" + Number + "): x";
    SCOPED_TRACE(Line);
    const tooltest::ToolResult R = RunTool({"explain", Line});
    ASSERT_EQ(R.ExitCode, 0) << R.Err;
    const std::vector<std::string> Lines = tooltest::SplitLines(R.Out);
    // The printed line is expected second, right after the site line, and Lines[1] is read below.
    ASSERT_GE(Lines.size(), 2u);
    // Group 1 is the path below the source directory, group 2 the real source line and group 3 the
    // fixed code. Being static, the pattern is compiled once for the whole loop.
    static const std::regex Printed(
        R"(printed: (OptionRomPkg/Tavrel410Dxe/\w+\.cpp):(\d+); (\d+) is the driver's )"
        R"(fixed code for this site, not a source line)");
    // Match keeps iterators into Lines[1] rather than copies, so Lines must stay alive and
    // unchanged as long as the groups are used.
    std::smatch Match;
    ASSERT_TRUE(std::regex_match(Lines[1], Match, Printed)) << Lines[1];
    EXPECT_EQ(Match[3], Number);
    std::ifstream Source(std::string(TAV410_SOURCE_DIR) + "/" + Match[1].str());
    std::string Text;
    // Reads as many lines as the printed number says, which leaves that line in Text: for 3, the
    // third getline is the last. If the file cannot be opened, Text stays empty and the search
    // below fails.
    for (int I = std::stoi(Match[2]); I > 0 && std::getline(Source, Text);) --I;
    // Rebuilds the enumerator the source should use: StartEnableAttributes becomes
    // Tav410LineStartEnableAttributes, or takes the Tav410GopLine prefix if the site's File is the
    // GOP source. strcmp is needed to compare the text and not the pointers.
    const std::string Enumerator =
        std::string(std::strcmp(Site.File, TAV410_GOP_SOURCE_NAME) == 0 ? "Tav410GopLine" : "Tav410Line") +
        Site.Name;
    EXPECT_NE(Text.find(Enumerator), std::string::npos) << Match[1] << ":" << Match[2] << ": " << Text;
    // The enumerator alone would also be found where it is merely declared, so the same line must
    // hold one of the printing forms. A call in the driver that is wrapped with its enumerator on
    // another line than the macro fails here.
    EXPECT_TRUE(std::regex_search(
        Text, std::regex(R"(DEBUG\(\(|ASSERT_EFI_ERROR_AT|DebugAssert|_FROM_GRAPHICS_OUTPUT)")))
        << Text;
  }
}

// Two exit codes are kept apart: 2 when there is no line, or one that has no diagnostic form, and
// 1 when the form is right but the site or the status does not exist. Status names are case
// sensitive, as "device error" shows.
TEST(Explain, RefusesWhatIsNotADiagnosticOfTheDriver) {
  // Unlike the table of the first test, Args holds the complete command line here, because one
  // case is explain with nothing after it.
  const struct {
    std::vector<std::string> Args;
    int Code;
    const char *Message;
  } Cases[] = {
      {{"explain"}, 2, "tav410 explain: no serial line given"},
      {{"explain", "1.00.01.00"}, 2, "tav410 explain: not a diagnostic line of the driver: '1.00.01.00'"},
      {{"explain", "line:275,Status:Unsupported"}, 1, "tav410 explain: the driver has no line:275 report"},
      // 736 is an assertion of Tav410, not a line of Start.
      {{"explain", "line:736,Status:Unsupported"}, 1, "tav410 explain: the driver has no line:736 report"},
      {{"explain", "ASSERT Tav410Hdmi(274): x"},
       1,
       "tav410 explain: the driver has no assertion Tav410Hdmi(274)"},
      // A status the driver's %r cannot print is no status to repeat, wherever it stands.
      {{"explain", "line:274,Status:Bogus"},
       1,
       "tav410 explain: 'Bogus' is not a status the driver prints: it prints a status's name (Unsupported, "
       "Device Error, ...) or a number (0x0)"},
      {{"explain", "ASSERT_EFI_ERROR (Status = device error)\nASSERT Tav410(736): !EFI_ERROR (Status)"},
       1,
       "tav410 explain: 'device error' is not a status the driver prints: it prints a status's name "
       "(Unsupported, Device Error, ...) or a number (0x0)"},
      {{"explain", "ASSERT_EFI_ERROR (Status = Bogus)"},
       1,
       "tav410 explain: 'Bogus' is not a status the driver prints: it prints a status's name "
       "(Unsupported, Device Error, ...) or a number (0x0)"},
      // More than 64 bits, or no digits: no number a status can be.
      {{"explain", "line:274,Status:0x80000000000000003"},
       1,
       "tav410 explain: '0x80000000000000003' is not a status the driver prints: it prints a status's name "
       "(Unsupported, Device Error, ...) or a number (0x0)"},
      {{"explain", "line:274,Status:0x"},
       1,
       "tav410 explain: '0x' is not a status the driver prints: it prints a status's name "
       "(Unsupported, Device Error, ...) or a number (0x0)"},
  };
  for (const auto &Case : Cases) {
    const tooltest::ToolResult R = RunTool(Case.Args);
    EXPECT_EQ(R.ExitCode, Case.Code) << Case.Message;
    // Compares the first error line alone, so more text may follow it. at(0) throws when nothing
    // was printed, which fails the test instead of reading past the end.
    EXPECT_EQ(tooltest::SplitLines(R.Err).at(0), Case.Message);
  }
}

// A firmware log as the serial port leaves it: the firmware's own lines, the terminal's codes,
// the driver's version text running into its report, a firmware assertion whose status must
// not reach the driver's, and the driver's status line with its assertion.
const char *const kLog =
    "BdsDxe: loading Boot0001\r\n"
    "\x1b[2J\x1b[01;01H1.00.01.00line:274,Status:Unsupported\r\n"
    "ASSERT_EFI_ERROR (Status = Not Found)\n"
    "ASSERT [PciBusDxe] /build/PciBus.c(42): !(((INTN)(RETURN_STATUS)(Status)) < 0)\n"
    "ASSERT Tav410GraphicsOutput(274): CR has Bad Signature\n"
    "\n"
    "ASSERT_EFI_ERROR (Status = Device Error)\n"
    "ASSERT Tav410(736): !EFI_ERROR (Status)\n";

TEST(ExplainLog, ExplainsEachDiagnosticOfAWholeLogWithItsLineAndSkipsTheRest) {
  const std::vector<std::string> Expected = {
      "log line 2: line:274,Status:Unsupported",
      "site:    Tav410 line:274 (StartEnableAttributes)",
      "meaning: Start could not enable the I/O, memory and bus-master decodes; it restores the saved "
      "attributes, gives the controller back and returns the status",
      "status:  Unsupported (what Attributes(Enable) returned)",
      "",
      "log line 5: ASSERT Tav410GraphicsOutput(274): CR has Bad Signature",
      "site:    Tav410GraphicsOutput line 274 (BltSignature)",
      "meaning: Blt was called through an interface that is not this driver's GOP (CR has Bad Signature)",
      "assert:  CR has Bad Signature",
      "",
      "log line 7: ASSERT_EFI_ERROR (Status = Device Error)",
      "log line 8: ASSERT Tav410(736): !EFI_ERROR (Status)",
      "site:    Tav410 line 736 (RegisterRead)",
      "meaning: PCI I/O refused a read of a BAR 1 register; the machine halts",
      "assert:  !EFI_ERROR (Status)",
      "status:  Device Error (what Mem.Read returned)",
  };
  const std::string Dir = tooltest::FreshDirectory("explain-log");
  std::filesystem::create_directories(Dir);
  // The unnamed stream is closed at the end of the statement, so the file is complete before the
  // tool opens it.
  std::ofstream(Dir + "/serial.log", std::ios::binary) << kLog;
  // The same log goes in through standard input and through a file, and both must give the same
  // report. Both runs finish before the first check, as the list is built before the loop starts.
  for (const tooltest::ToolResult &R :
       {RunTool({"explain", "-"}, kLog), RunTool({"explain", "--log", Dir + "/serial.log"})}) {
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(WithoutPrintedAt(R.Out), Expected);
  }
  // Reached even when a check above failed, since EXPECT records a failure and goes on.
  std::filesystem::remove_all(Dir);
}

// A log without anything from the driver is an error with exit code 1, and this includes an empty
// log and one with another module's assertion. The version text alone counts as a sign of the
// driver, so that case succeeds and reports on standard output.
TEST(ExplainLog, ALogWithoutTheDriversLinesSaysSo) {
  const struct {
    std::string Log;
    int Code;
    const char *Out;
    const char *Err;
  } Cases[] = {
      {"", 1, "", "tav410 explain: no line of the driver in standard input\n"},
      {"BdsDxe: loading Boot0001\nASSERT [PciBusDxe] PciBus.c(42): x\n", 1, "",
       "tav410 explain: no line of the driver in standard input\n"},
      // A driver that started cleanly prints only its version.
      {"\x1b[2J1.00.01.00\nShell> \n", 0,
       "standard input: no diagnostic; the driver printed only its version text 1.00.01.00 (1 line)\n", ""},
  };
  // Both streams are compared in full, with their final newline, so a message on the wrong stream
  // fails too.
  for (const auto &C : Cases) {
    const tooltest::ToolResult R = RunTool({"explain", "-"}, C.Log);
    EXPECT_EQ(R.ExitCode, C.Code) << C.Log;
    EXPECT_EQ(R.Out, C.Out);
    EXPECT_EQ(R.Err, C.Err);
  }
  // A log source and lines given as arguments exclude each other, which is a usage error with exit
  // code 2. The test creates no serial.log: the arguments alone have to bring the refusal, ahead
  // of any complaint about the file.
  const struct {
    std::vector<std::string> Args;
    const char *Message;
  } Mixed[] = {
      {{"explain", "--log", "serial.log", "line:274,Status:Unsupported"},
       "tav410 explain: --log reads its lines from the file; give no lines beside it"},
      {{"explain", "line:274,Status:Unsupported", "-"},
       "tav410 explain: '-' reads a log from standard input; give no lines beside it"},
  };
  for (const auto &C : Mixed) {
    const tooltest::ToolResult R = RunTool(C.Args);
    EXPECT_EQ(R.ExitCode, 2);
    EXPECT_EQ(tooltest::SplitLines(R.Err).at(0), C.Message);
  }
}

}  // namespace
