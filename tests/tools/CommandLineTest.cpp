// The command line: what a wrong one says and returns, help for every subcommand, an output
// directory that cannot be written, and the synthesizer line for a clock.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>

#include "ToolRunner.h"

namespace {

using tooltest::RunTool;

// Args leaves out the program name; an empty list is the bare command.
struct BadCommandLine {
  std::vector<std::string> Args;
  std::string Message;  // the first line on stderr
  std::string Usage;    // the usage line that follows it; "" for the overview
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadCommandLine. A failing case is then shown as the command line one would type.
void PrintTo(const BadCommandLine &Case, std::ostream *Out) {
  *Out << "tav410";
  for (const std::string &Arg : Case.Args) *Out << " " << Arg;
}

class BadArguments : public ::testing::TestWithParam<BadCommandLine> {};

// Exit code 2 stands for a command line that makes no sense; work that was understood but failed
// gives 1 in the tests further down. Standard output must stay empty, so that a pipe never
// receives a usage text as data.
TEST_P(BadArguments, PrintMessageAndUsageOnStderrAndExitWithTwo) {
  const BadCommandLine &Case = GetParam();
  const tooltest::ToolResult R = RunTool(Case.Args);
  EXPECT_EQ(R.ExitCode, 2);
  EXPECT_EQ(R.Out, "");
  const std::vector<std::string> Lines = tooltest::SplitLines(R.Err);
  // Guards the two index accesses below. More lines may follow, as only the first two are fixed.
  ASSERT_GE(Lines.size(), 2u) << R.Err;
  EXPECT_EQ(Lines[0], Case.Message);
  // An empty Usage selects the general line, which is expected where the mistake is not inside a
  // known subcommand's own arguments.
  EXPECT_EQ(Lines[1], Case.Usage.empty() ? "usage: tav410 <command> [options]" : Case.Usage);
}

const char *const kRunUsage = "usage: tav410 run [--mode N] [--out DIR]";
const char *const kTraceUsage =
    "usage: tav410 trace [--mode N] [--bring-up] [--diff M] [--format text|csv] | trace --device-trace FILE "
    "[--format text|csv] | trace --compare FILE";
// These usage texts are compared in full with the second line on stderr, so a new option in the
// tool needs a change here as well.
const char *const kPllUsage = "usage: tav410 pll HZ...";
// The values sit next to the limits: 4 is one above the highest mode, and 4294967296 one above the
// largest 32-bit clock. A single dash before a digit is read by pll as a bad clock ("-5"), two
// dashes as an unknown option ("--5"). Several cases combine options that are accepted alone but
// exclude each other. The test creates none of the files it names, such as qemu.log, so the
// complaint has to come from the arguments themselves.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadArguments,
    ::testing::Values(
        BadCommandLine{{}, "tav410: no command given", ""},
        BadCommandLine{{"draw"}, "tav410: unknown command 'draw'", ""},
        BadCommandLine{{"--version", "extra"}, "tav410: --version takes no argument; unexpected 'extra'", ""},
        BadCommandLine{
            {"help", "run", "trace"}, "tav410: help describes one command; unexpected argument 'trace'", ""},
        BadCommandLine{{"run", "--mode", "4"}, "tav410 run: --mode must be 0, 1, 2 or 3, not '4'", kRunUsage},
        BadCommandLine{{"run", "--mode=-1"}, "tav410 run: --mode must be 0, 1, 2 or 3, not '-1'", kRunUsage},
        BadCommandLine{{"run", "--mode"}, "tav410 run: option '--mode' needs a value (N)", kRunUsage},
        BadCommandLine{{"run", "--colour"}, "tav410 run: unknown option '--colour'", kRunUsage},
        BadCommandLine{{"run", "-m", "1"}, "tav410 run: unknown option '-m'", kRunUsage},
        BadCommandLine{
            {"run", "--out", "a", "--out", "b"}, "tav410 run: option '--out' given twice", kRunUsage},
        BadCommandLine{{"run", "extra"}, "tav410 run: unexpected argument 'extra'", kRunUsage},
        BadCommandLine{
            {"trace", "--diff", "x"}, "tav410 trace: --diff must be 0, 1, 2 or 3, not 'x'", kTraceUsage},
        BadCommandLine{
            {"trace", "--bring-up=yes"}, "tav410 trace: option '--bring-up' takes no value", kTraceUsage},
        BadCommandLine{{"trace", "--bring-up", "--diff", "1"},
                       "tav410 trace: --bring-up and --diff do not go together",
                       kTraceUsage},
        BadCommandLine{{"trace", "--format", "json"},
                       "tav410 trace: --format must be text or csv, not 'json'",
                       kTraceUsage},
        BadCommandLine{{"trace", "--diff", "1", "--format", "csv"},
                       "tav410 trace: --diff compares listings; it does not go with --format csv",
                       kTraceUsage},
        BadCommandLine{{"trace", "--compare", "qemu.log", "--mode", "1"},
                       "tav410 trace: --compare and --mode do not go together",
                       kTraceUsage},
        BadCommandLine{{"trace", "--device-trace", "qemu.log", "--compare", "qemu.log"},
                       "tav410 trace: --device-trace and --compare do not go together",
                       kTraceUsage},
        BadCommandLine{{"trace", "--compare", "qemu.log", "--format", "csv"},
                       "tav410 trace: --compare does not go with --format csv",
                       kTraceUsage},
        BadCommandLine{{"pll"}, "tav410 pll: no clock given", kPllUsage},
        BadCommandLine{{"pll", "25.175e6"},
                       "tav410 pll: '25.175e6' is not a clock in Hz (a whole number from 0 to 4294967295)",
                       kPllUsage},
        BadCommandLine{{"pll", "4294967296"},
                       "tav410 pll: '4294967296' is not a clock in Hz (a whole number from 0 to 4294967295)",
                       kPllUsage},
        BadCommandLine{{"pll", "25175000", "-5"},
                       "tav410 pll: '-5' is not a clock in Hz (a whole number from 0 to 4294967295)",
                       kPllUsage},
        BadCommandLine{{"pll", "--5"}, "tav410 pll: unknown option '--5'", kPllUsage},
        BadCommandLine{
            {"rom", "--inspect", "a.rom", "--out", "b.rom"},
            "tav410 rom: --inspect reads a ROM; it does not go with driver images, --out or --bar-size",
            "usage: tav410 rom [EFI...] [--out ROM] [--bar-size BYTES] | rom --inspect ROM"},
        BadCommandLine{
            {"rom", "--bar-size", "100K"},
            "tav410 rom: --bar-size: '100K' is not a ROM BAR size: a power of two from 2048 to 16777216 "
            "bytes (2K to 16384K)",
            "usage: tav410 rom [EFI...] [--out ROM] [--bar-size BYTES] | rom --inspect ROM"},
        BadCommandLine{
            {"timings", "1"}, "tav410 timings: unexpected argument '1'", "usage: tav410 timings"}));

// Walks the tool's own table of subcommands, so a command added there is covered without a change
// here. Help that was asked for goes to stdout with exit code 0, unlike the usage text after a
// mistake.
TEST(Help, EverySubcommandDescribesItselfOnStdoutAndSucceeds) {
  for (const tav410tool::Subcommand &C : tav410tool::Subcommands()) {
    const tooltest::ToolResult R = RunTool({C.Name, "--help"});
    EXPECT_EQ(R.ExitCode, 0) << C.Name;
    EXPECT_EQ(R.Err, "") << C.Name;
    // rfind from position 0 returns 0 if the text begins with the usage line and npos otherwise.
    EXPECT_EQ(R.Out.rfind(std::string("usage: tav410 ") + C.Name, 0), 0u) << R.Out;
  }
  const tooltest::ToolResult Overview = RunTool({"--help"});
  EXPECT_EQ(Overview.ExitCode, 0);
  // The search includes the column spacing, so a change in the layout of the overview breaks it
  // too.
  EXPECT_NE(Overview.Out.find("  trace      show the annotated register trace of a mode set"),
            std::string::npos);
}

// Both spellings are held against the output of "run --help" and not against a fixed text, so the
// help may be reworded freely.
TEST(Help, HelpBeforeACommandNameShowsThatCommandsHelp) {
  const tooltest::ToolResult Run = RunTool({"run", "--help"});
  for (const std::vector<std::string> &Args :
       {std::vector<std::string>{"help", "run"}, std::vector<std::string>{"--help", "run"}}) {
    const tooltest::ToolResult R = RunTool(Args);
    EXPECT_EQ(R.ExitCode, 0) << Args[0];
    EXPECT_EQ(R.Out, Run.Out) << Args[0];
  }
  // The word help is not a command that can be described, so asking for it counts as a wrong
  // command line and gives 2.
  const tooltest::ToolResult Unknown = RunTool({"help", "help"});
  EXPECT_EQ(Unknown.ExitCode, 2);
  // at throws if stderr was empty, where operator[] would read past the end.
  EXPECT_EQ(tooltest::SplitLines(Unknown.Err).at(0), "tav410: no command 'help' to describe");
}

TEST(FileArguments, ADirectoryWhereAFileBelongsIsAClearErrorNotACrash) {
  const std::string Dir = tooltest::FreshDirectory("file-arguments");
  // The directory must really exist: the expected reason is that it is a directory, not that
  // nothing is there.
  std::filesystem::create_directories(Dir);
  const std::string Problem = "cannot read " + Dir + ": it is a directory, not a file";
  // The first argument is the command, which also begins the expected message. The second case
  // passes the directory as a positional driver image. Output paths lie inside the directory, so a
  // file written in spite of the error would show in the count at the end.
  const std::vector<std::string> Cases[] = {
      {"rom", "--inspect", Dir},
      {"rom", Dir, "--out", Dir + "/x.rom"},
      {"qemu", "--rom", Dir, "--out", Dir + "/qemu"},
      {"explain", "--log", Dir},
      {"trace", "--device-trace", Dir},
      {"trace", "--compare", Dir},
  };
  for (const std::vector<std::string> &Args : Cases) {
    const tooltest::ToolResult R = RunTool(Args);
    EXPECT_EQ(R.ExitCode, 1) << Args[1];
    // Compared as a whole, newline included, so a second message on stderr would fail the test.
    EXPECT_EQ(R.Err, "tav410 " + Args[0] + ": " + Problem + "\n");
  }
  // And where a file is to be written: the same reason, whichever command writes it.
  for (const char *Command : {"registers", "rom"}) {
    const tooltest::ToolResult R = RunTool({Command, "--out", Dir});
    EXPECT_EQ(R.ExitCode, 1) << Command;
    EXPECT_EQ(R.Err, std::string("tav410 ") + Command + ": cannot write " + Dir +
                         ": it is a directory; give a file's path\n");
  }
  // The empty braces become a default-constructed directory_iterator, which is the end iterator,
  // so a distance of 0 means an empty directory. This has to be checked before the directory is
  // removed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir), {}), 0) << "nothing written";
  std::filesystem::remove_all(Dir);
}

TEST(Version, NamesTheDriversVersionTextAndThisToolsBuild) {
  const tooltest::ToolResult R = RunTool({"--version"});
  EXPECT_EQ(R.ExitCode, 0);
  EXPECT_EQ(R.Err, "");
  const std::vector<std::string> Lines = tooltest::SplitLines(R.Out);
  // Exactly two lines, and ASSERT because both are indexed below.
  ASSERT_EQ(Lines.size(), 2u) << R.Out;
  EXPECT_EQ(Lines[0], "Tav410Dxe 1.00.01.00");
  // "tav410 git <revision>, <build type>, <compiler>[, sanitizers]", or without git.
  EXPECT_TRUE(Lines[1].rfind("tav410 git ", 0) == 0 || Lines[1].rfind("tav410 unknown revision, ", 0) == 0)
      << Lines[1];
  // Searched for anywhere in the line, since the text before it varies in length with the revision
  // and the build type.
  EXPECT_NE(Lines[1].find(TAV410_TEST_COMPILER), std::string::npos) << Lines[1];
}

TEST(Run, AnOutputDirectoryThatCannotBeCreatedIsAClearErrorBeforeAnyWork) {
  // A regular file where a parent directory should be: refused whoever runs the test.
  const std::string Dir = tooltest::FreshDirectory("not-a-dir");
  std::filesystem::create_directories(Dir);
  // The temporary stream is destroyed at the end of the statement, which closes the file before
  // the tool starts.
  std::ofstream(Dir + "/file") << "x";
  const tooltest::ToolResult R = RunTool({"run", "--out", Dir + "/file/out"});
  EXPECT_EQ(R.ExitCode, 1);
  // Nothing on stdout shows that the run was refused before it reported any result.
  EXPECT_EQ(R.Out, "");
  // Only the beginning is compared; what follows the colon is left open.
  EXPECT_EQ(R.Err.rfind("tav410 run: cannot write to output directory '" + Dir + "/file/out': ", 0), 0u)
      << R.Err;
  std::filesystem::remove_all(Dir);
}

// The first path has a single name one byte over NAME_MAX, the second is longer than PATH_MAX as a
// whole. PATH_MAX counts the terminating null, so the message gives one less, while NAME_MAX does
// not count it: with limits of 4096 and 255 it says 4095 and 255.
TEST(Run, AnOutputDirectoryTooLongForTheFileSystemNamesTheLimits) {
  const std::string Dir = tooltest::FreshDirectory("too-long");
  for (const std::string &Out :
       {Dir + "/" + std::string(NAME_MAX + 1, 'n'), Dir + std::string(PATH_MAX, 'p')}) {
    const tooltest::ToolResult R = RunTool({"run", "--out", Out});
    EXPECT_EQ(R.ExitCode, 1);
    EXPECT_EQ(R.Err, "tav410 run: cannot write to output directory '" + Out +
                         "': File name too long (a path has at " + "most " + std::to_string(PATH_MAX - 1) +
                         " bytes, and each name in it at most " + std::to_string(NAME_MAX) + ")\n");
  }
  // remove_all accepts a path that does not exist, so this is harmless if the directory was never
  // made.
  std::filesystem::remove_all(Dir);
}

TEST(Pll, PrintsTheSearchAndTheExactClockOfItsWordWithTheErrorAgainstTheRequest) {
  // 25174987 Hz is what 0x08E19110 makes, but the search truncates the request to 25174 kHz
  // and lands on another word: the exact column shows the cost.
  const tooltest::ToolResult R = RunTool({"pll", "25175000", "25174987", "108000000", "341999999"});
  EXPECT_EQ(R.ExitCode, 0);
  EXPECT_EQ(R.Err, "");
  // One line for each argument, in the order given. The error is the exact clock minus the
  // request, not the search result minus the request: 25174987.793 - 25175000 = -12.207 Hz, and
  // divided by 25.175 that is -0.485 ppm. An error of zero is printed with a plus sign.
  EXPECT_EQ(tooltest::SplitLines(R.Out),
            (std::vector<std::string>{
                "25175000 Hz -> M 33, F 18568, n 3, band 0, word 0x08E19110, search 25174000 Hz, exact "
                "25174987.793 Hz, error -12.207 Hz (-0.485 ppm)",
                "25174987 Hz -> M 33, F 18524, n 3, band 0, word 0x08E190B8, search 25173000 Hz, exact "
                "25173980.713 Hz, error -1006.287 Hz (-39.972 ppm)",
                "108000000 Hz -> M 36, F 0, n 1, band 1, word 0x0A640000, search 108000000 Hz, exact "
                "108000000.000 Hz, error +0.000 Hz (+0.000 ppm)",
                "341999999 Hz -> M 56, F 32762, n 0, band 3, word 0x0E38FFF4, search 341998000 Hz, exact "
                "341998901.367 Hz, error -1097.633 Hz (-3.209 ppm)",
            }));
}

TEST(Pll, AClockWithoutASettingFailsAndNamesTheReachableRange) {
  // The range's ends are clocks the search finds; one Hz beyond either end it finds none.
  const std::string Range = "the synthesizer reaches 5250000 to 341999999 Hz";
  // Failed lists the clocks that must be reported on stderr, in argument order. The last case
  // mixes good and bad: 25175000 is still answered, yet the exit code is 1. 4294967295 is a valid
  // number without a setting, so it gives 1 and not the 2 of a malformed clock.
  const struct {
    std::vector<std::string> Args;
    int ExitCode;
    std::vector<std::string> Failed;
  } Cases[] = {
      {{"pll", "5250000", "341999999"}, 0, {}},
      {{"pll", "5249999"}, 1, {"5249999"}},
      {{"pll", "342000000"}, 1, {"342000000"}},
      {{"pll", "0", "25175000", "4294967295"}, 1, {"0", "4294967295"}},
  };
  for (const auto &C : Cases) {
    const tooltest::ToolResult R = RunTool(C.Args);
    EXPECT_EQ(R.ExitCode, C.ExitCode) << C.Args[1];
    std::vector<std::string> Expected;
    for (const std::string &Hz : C.Failed)
      Expected.push_back("tav410 pll: no setting for " + Hz + " Hz: " + Range);
    EXPECT_EQ(tooltest::SplitLines(R.Err), Expected);
    // The arguments less the command word and the failed clocks: in the last case 4 - 1 - 2 leaves
    // one line on stdout.
    EXPECT_EQ(tooltest::SplitLines(R.Out).size(), C.Args.size() - 1 - C.Failed.size()) << R.Out;
  }
}

TEST(Timings, ShowsWhichRowEachGopModeReaches) {
  const tooltest::ToolResult R = RunTool({"timings"});
  EXPECT_EQ(R.ExitCode, 0);
  const std::vector<std::string> Lines = tooltest::SplitLines(R.Out);
  ASSERT_GE(Lines.size(), 4u);
  // Modes 0 to 3 reach rows 0, 1, 3 and 5 (1024 x 768 skips 1024 x 600, 1280 x 1024 at 60 Hz
  // skips 1280 x 720): the last column of the last four lines.
  const char *Rows[] = {" 0", " 1", " 3", " 5"};
  for (int I = 0; I < 4; I++) {
    const std::string &Line = Lines[Lines.size() - 4 + I];
    // Compares the last two characters, so the space is part of the match and a row such as 13
    // would not pass for 3. The line must have at least two characters, or the subtraction wraps
    // and substr throws.
    EXPECT_EQ(Line.substr(Line.size() - 2), Rows[I]) << Line;
  }
}

}  // namespace
