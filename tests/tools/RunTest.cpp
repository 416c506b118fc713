// tav410 run: the picture a monitor would show, the trace it leaves, and the agreement
// between GOP, the scanned-out picture and the HDMI sink for every mode.
#include <gtest/gtest.h>

#include <fstream>

#include "FramePicture.h"
#include "TestCardRun.h"
#include "ToolRunner.h"
#include "Tx410Registers.h"

namespace {

// One run of mode 0 through the command line, shared by the checks on what it left.
class RunMode0 : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share one command-line run instead of repeating
  // it. Nothing is asserted here: the exit code and the PNG error are stored, and SetUp checks
  // them before every test.
  static void SetUpTestSuite() {
    // FreshDirectory only removes what was there and returns the path, so the run itself has to
    // create the folder.
    Dir_ = new std::string(tooltest::FreshDirectory("run-mode0"));
    Result_ = new tooltest::ToolResult(tooltest::RunTool({"run", "--out", *Dir_}));
    Picture_ = new framepicture::Picture();
    PictureError_ = new std::string(framepicture::ReadPng(*Dir_ + "/tav410-mode0.png", *Picture_));
  }
  static void TearDownTestSuite() {
    // The folder goes first, because its path is read from Dir_, which the next line frees.
    std::filesystem::remove_all(*Dir_);
    delete Dir_;
    delete Result_;
    delete Picture_;
    delete PictureError_;
  }
  // A fatal failure here keeps the test body from running, so the bodies can read pixels up to
  // column 639 and row 479 without checking the size again.
  void SetUp() override {
    ASSERT_EQ(Result_->ExitCode, 0) << Result_->Err;
    ASSERT_EQ(*PictureError_, "");
    ASSERT_EQ(Picture_->Width, 640u);
    ASSERT_EQ(Picture_->Height, 480u);
  }
  static const framepicture::Picture &Picture() { return *Picture_; }

  // Static because gtest builds a new fixture object for each test, while these results have to
  // outlive all of them. SetUpTestSuite allocates them and TearDownTestSuite frees them.
  static std::string *Dir_;
  static tooltest::ToolResult *Result_;
  static framepicture::Picture *Picture_;
  static std::string *PictureError_;
};
std::string *RunMode0::Dir_;
tooltest::ToolResult *RunMode0::Result_;
framepicture::Picture *RunMode0::Picture_;
std::string *RunMode0::PictureError_;

TEST_F(RunMode0, PictureHasTheEightBarsAtTheirPlaces) {
  // 640 pixels: eight bars of 80, over the top two thirds (rows 0 to 319).
  const struct {
    // The middle of each bar, 80 * i + 40, which stays clear of the bar edges and of the border
    // columns 0 and 639.
    uint32_t X;
    uint32_t Colour;
  } Bars[] = {{40, 0xFFFFFF},  {120, 0xFFFF00}, {200, 0x00FFFF}, {280, 0x00FF00},
              {360, 0xFF00FF}, {440, 0xFF0000}, {520, 0x0000FF}, {600, 0x000000}};
  for (const auto &Bar : Bars) {
    // Row 0 belongs to the border, so row 1 is the first that shows a bar; 319 is the last before
    // the gradient starts at 320.
    for (uint32_t Y : {1u, 160u, 319u}) EXPECT_EQ(Picture().At(Bar.X, Y), Bar.Colour) << Bar.X << ", " << Y;
  }
  // Bar edges: 79 is still white, 80 already yellow.
  EXPECT_EQ(Picture().At(79, 100), 0xFFFFFFu);
  EXPECT_EQ(Picture().At(80, 100), 0xFFFF00u);
}

TEST_F(RunMode0, PictureHasTheGreyGradientAndTheBorder) {
  // Rows 320 to 399; grey = x * 255 / 639.
  EXPECT_EQ(Picture().At(1, 320), 0x000000u);
  // The division truncates: 320 * 255 / 639 is 127.7, which gives 127 = 0x7F, where rounding would
  // give 0x80.
  EXPECT_EQ(Picture().At(320, 360), 0x7F7F7Fu);
  // Column 638 is the last one inside the border: 638 * 255 / 639 is 254.6, cut to 254 = 0xFE, so
  // full white is not reached here.
  EXPECT_EQ(Picture().At(638, 399), 0xFEFEFEu);
  // The one-pixel border, in orange, over bars, gradient and text band alike.
  for (const auto &P : std::vector<std::pair<uint32_t, uint32_t>>{
           {0, 0}, {639, 0}, {0, 479}, {639, 479}, {320, 0}, {320, 479}, {0, 360}, {639, 440}}) {
    EXPECT_EQ(Picture().At(P.first, P.second), 0xFF8000u) << P.first << ", " << P.second;
  }
  EXPECT_EQ(Picture().At(1, 1), 0xFFFFFFu);  // just inside: the white bar
}

TEST_F(RunMode0, PictureHasTheModeNameInTheTextBand) {
  // "MODE 0: 640 x 480 @ 60 HZ", 25 glyphs at scale 2: 400 pixels wide from x 120, 16 rows
  // from y 428. The M's top row is ##...##. : ink at glyph columns 0, 1, 5, 6.
  for (uint32_t Y : {428u, 429u}) {
    // At scale 2, glyph column c covers x = 120 + 2c and the pixel after it: columns 0 and 1 fill
    // 120 to 123, columns 5 and 6 fill 130 to 133. Both rows tested are the same glyph row,
    // doubled.
    for (uint32_t X : {120u, 123u, 130u, 133u}) EXPECT_EQ(Picture().At(X, Y), 0xFFFFFFu) << X << ", " << Y;
    // The black neighbours of those strokes: 124 and 129 are the ends of the gap between them, and
    // 134 is the empty column 7.
    for (uint32_t X : {124u, 129u, 134u}) EXPECT_EQ(Picture().At(X, Y), 0x000000u) << X << ", " << Y;
  }
  // Above and below the text, after the scroll: only the band's black.
  for (uint32_t X = 1; X < 639; X++) {
    // The loop leaves out columns 0 and 639, which are orange in every row. Row 427 is the last
    // above the text and 444 = 428 + 16 the first below it.
    EXPECT_EQ(Picture().At(X, 427), 0u) << X;
    EXPECT_EQ(Picture().At(X, 444), 0u) << X;
  }
  // Some ink in every glyph cell but the spaces (cells 4, 7, 11, 13, 17, 19, 22).
  for (uint32_t Cell = 0; Cell < 25; Cell++) {
    uint32_t Ink = 0;
    for (uint32_t Y = 428; Y < 444; Y++) {
      // Cell c spans 16 pixels from 120 + 16c, so the last one, cell 24, ends at x 519. Each
      // comparison adds 1 for a white pixel and 0 otherwise.
      for (uint32_t X = 120 + Cell * 16; X < 136 + Cell * 16; X++) Ink += Picture().At(X, Y) == 0xFFFFFF;
    }
    const bool Space =
        Cell == 4 || Cell == 7 || Cell == 11 || Cell == 13 || Cell == 17 || Cell == 19 || Cell == 22;
    // Checks both ways: a space must have no white pixel at all, and every other cell at least
    // one.
    EXPECT_EQ(Ink == 0, Space) << "cell " << Cell;
  }
}

TEST_F(RunMode0, TraceFileHoldsTheModesChannelRegistersInProgrammingOrder) {
  std::ifstream In(*Dir_ + "/trace-mode0.txt");
  std::vector<std::string> Lines;
  // ParseListed drops the access numbers and the offset column, so the expected lines hold only
  // annotations and do not depend on how many accesses came before. Headers starting with # pass
  // through unchanged.
  for (std::string Line; std::getline(In, Line);) Lines.push_back(tooltest::ParseListed(Line).Text);
  const std::vector<std::string> Expected = {
      "REG_000088 <= 0x00000006",
      "PLL_CONTROL <= 0x08E19110  Fraction=18568 Multiplier=33 PostDivider=3 AlwaysOne -> 25.174 MHz",
      "REG_080004 <= 0x80000000",
      "DC0_STRIDE <= 0x0A000A00  StrideLow=2560 StrideHigh=2560",
      "DC0_HTOTAL <= 0x031F027F  ActiveMinusOne=639 TotalMinusOne=799",
      "DC0_HSYNC <= 0x0060028F  StartMinusOne=655 Width=96",
      "DC0_VTOTAL <= 0x020C01DF  ActiveMinusOne=479 TotalMinusOne=524",
      "DC0_VSYNC <= 0x000201E9  StartMinusOne=489 Width=2",
      "DC0_CONTROL <= 0x00007106  PixelFormat=2 Bit2 Bit8 HsyncPolarity VsyncPolarity PixelClockPolarity",
      "DC0_PALETTE[0..255] <= grey ramp 0x000000 .. 0xFFFFFF",
      "## frame-buffer clear",
      "BAR0[0x000000] fill 0x00000000 x 8388608 (32 MiB)",
  };
  auto First = std::find(Lines.begin(), Lines.end(), Expected[0]);
  ASSERT_NE(First, Lines.end());
  // Has to come before the comparison below, which would otherwise build a range running past the
  // end of Lines.
  ASSERT_GE(Lines.end() - First, (std::ptrdiff_t)Expected.size());
  // Compares one unbroken stretch, so an extra, missing or swapped line between these registers
  // fails the test. What comes before the first or after the last is not looked at.
  EXPECT_EQ(std::vector<std::string>(First, First + (std::ptrdiff_t)Expected.size()), Expected);
}

TEST_F(RunMode0, SummaryShowsTheModeClockCountsAndSerialText) {
  const std::string &Out = Result_->Out;
  // Each text is searched for on its own, so their order in the output is not checked. The clock
  // error follows from the figures: 25174987.793 - 25175000 = -12.207 Hz, and divided by 25.175
  // MHz that is -0.485 ppm.
  for (const char *Line :
       {"mode 0: 640 x 480, 32 bits per pixel, 60 Hz\n",
        "timing row 0: 800 x 525 total, pixel clock 25175000 Hz\n",
        "PLL_CONTROL: M 33, F 18568, n 3, band 0, word 0x08E19110, search 25174000 Hz, exact 25174987.793 "
        "Hz, "
        "error -12.207 Hz (-0.485 ppm)\n",
        "serial port:\n  1.00.01.00\n", "sink:    HDMI 640 x 480, 800 x 525 total, 25.174 MHz, 59.94 Hz\n",
        "GOP, scanout and sink agree (size, pitch, refresh, picture)\n"}) {
    EXPECT_NE(Out.find(Line), std::string::npos) << Line << "in:\n" << Out;
  }
  // Mode 0 is current after Start, so SetMode(0) touches nothing.
  for (const char *Text : {"accesses      BAR 1 reads  BAR 1 writes  HDMI reads  HDMI writes  delay units",
                           "\nStart  ", "\nSetMode(0)              0             0           0            0",
                           "\ntest card               0             0"}) {
    EXPECT_NE(Out.find(Text), std::string::npos) << Text;
  }
}

struct ModeCase {
  uint32_t Mode;
  std::string Sink;
  // PLL_CONTROL, DC0_STRIDE, DC0_HTOTAL, DC0_HSYNC, DC0_VTOTAL, DC0_VSYNC, DC0_CONTROL.
  std::vector<uint32_t> Registers;
};

// gtest finds this by argument-dependent lookup and uses it to print the parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const ModeCase &Case, std::ostream *Out) {
  *Out << "mode " << Case.Mode;
}

class EveryMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(EveryMode, ScannedOutPictureEqualsTheGopFrameAndTheSinkSeesTheGopMode) {
  tav410tool::TestCardRunOptions Options;
  Options.Mode = GetParam().Mode;
  // The mode number in the name gives each instance a folder of its own, so one cannot read or
  // delete another's files.
  Options.OutDir = tooltest::FreshDirectory("every-mode-" + std::to_string(GetParam().Mode));
  std::ostringstream Out, Err;
  EXPECT_EQ(tav410tool::RunTestCard(Options, Out, Err), 0) << Err.str();
  EXPECT_EQ(Err.str(), "");
  EXPECT_NE(Out.str().find("sink:    " + GetParam().Sink + "\n"), std::string::npos) << Out.str();
  EXPECT_NE(Out.str().find("GOP, scanout and sink agree (size, pitch, refresh, picture)"), std::string::npos);

  // The trace holds the mode's channel registers, in programming order.
  std::ifstream In(Options.OutDir + "/trace-mode" + std::to_string(GetParam().Mode) + ".txt");
  const std::string Trace((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  const char *Names[] = {"PLL_CONTROL", "DC0_STRIDE", "DC0_HTOTAL", "DC0_HSYNC",
                         "DC0_VTOTAL",  "DC0_VSYNC",  "DC0_CONTROL"};
  // Mode 0 is programmed inside Start, the others under a SetMode header. If the header is
  // missing, At becomes npos, the first search below finds nothing and the assertion fails.
  size_t At = Trace.find(GetParam().Mode == 0 ? "# Start: SetMode(0)" : "# SetMode(");
  for (size_t I = 0; I < 7; I++) {
    char Line[64];
    // The text stops after the value, so it matches the front of the trace line and ignores the
    // decoded fields behind it.
    std::snprintf(Line, sizeof(Line), "  %s <= 0x%08X", Names[I], GetParam().Registers[I]);
    // Each search goes on from the previous hit, so a register written earlier than its place in
    // Names is not found. Other lines may stand in between, unlike in the RunMode0 trace test.
    At = Trace.find(Line, At);
    ASSERT_NE(At, std::string::npos) << Line;
  }
  std::filesystem::remove_all(Options.OutDir);
}

// Mode 1 as an example: DC0_HTOTAL 0x041F031F holds 1055 and 799, each one less than the total
// 1056 and the width 800. DC0_STRIDE has 0x0C80 = 3200 = 800 * 4 bytes in both halves. The sink's
// rate comes from the clock reached, 39.999 MHz / (1056 * 628) = 60.32 Hz, not from the nominal
// 60.
INSTANTIATE_TEST_SUITE_P(
    Modes, EveryMode,
    // The channel registers of each mode as the programming model lists them.
    ::testing::Values(
        ModeCase{0,
                 "HDMI 640 x 480, 800 x 525 total, 25.174 MHz, 59.94 Hz",
                 {0x08E19110, 0x0A000A00, 0x031F027F, 0x0060028F, 0x020C01DF, 0x000201E9, 0x00007106}},
        ModeCase{1,
                 "HDMI 800 x 600, 1056 x 628 total, 39.999 MHz, 60.32 Hz",
                 {0x0EF55554, 0x0C800C80, 0x041F031F, 0x00800347, 0x02730257, 0x00040258, 0x00004106}},
        ModeCase{2,
                 "HDMI 1024 x 768, 1344 x 806 total, 64.999 MHz, 60.00 Hz",
                 {0x0CAB5554, 0x10001000, 0x053F03FF, 0x00880417, 0x032502FF, 0x00060302, 0x00007106}},
        ModeCase{3,
                 "HDMI 1280 x 1024, 1688 x 1066 total, 108.000 MHz, 60.02 Hz",
                 {0x0A640000, 0x14001400, 0x069704FF, 0x0070052F, 0x042903FF, 0x00030400, 0x00004106}}));

// Runs of two modes into one folder leave both pictures and both traces.
TEST(RunOutput, EachModeKeepsItsOwnPictureAndTrace) {
  const std::string Dir = tooltest::FreshDirectory("two-modes");
  for (const char *Mode : {"1", "2"}) {
    const tooltest::ToolResult R = tooltest::RunTool({"run", "--mode", Mode, "--out", Dir});
    ASSERT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_NE(R.Out.find("trace:   " + Dir + "/trace-mode" + Mode + ".txt\n"), std::string::npos) << R.Out;
  }
  // A second loop, after both runs have finished, so that mode 1's files are shown to survive the
  // run of mode 2.
  for (const char *Mode : {"1", "2"}) {
    EXPECT_TRUE(std::filesystem::exists(Dir + "/tav410-mode" + Mode + ".png")) << Mode;
    std::ifstream In(Dir + "/trace-mode" + Mode + ".txt");
    const std::string Trace((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    EXPECT_NE(Trace.find(std::string("\n# SetMode(") + Mode + ")\n"), std::string::npos) << Mode;
  }
  std::filesystem::remove_all(Dir);
}

// What a fault in the chip's programming looks like to run: the device disturbed after the
// mode set, and the error it must report.
struct Corruption {
  // Names the test folder and the printed parameter; the generator at the end of the suite also
  // turns it into the test name.
  const char *Name;
  std::function<void(tx410::Tx410Device &)> Disturb;
  // Only the part after "GOP and monitor disagree: ", up to the end of the line.
  std::string Error;
};

void PrintTo(const Corruption &Case, std::ostream *Out) {
  *Out << Case.Name;
}

class Disagreement : public ::testing::TestWithParam<Corruption> {};

TEST_P(Disagreement, IsReportedAsAnErrorWithANonZeroExit) {
  tav410tool::TestCardRunOptions Options;
  Options.OutDir = tooltest::FreshDirectory(std::string("disagree-") + GetParam().Name);
  // Called between the mode set and the comparison, so the driver still believes in the mode it
  // programmed while the device already holds something else. The lambda needs no capture because
  // GetParam is static.
  Options.AfterModeSet = [](tav410tool::DriverSession &Session) { GetParam().Disturb(Session.Device()); };
  std::ostringstream Out, Err;
  EXPECT_EQ(tav410tool::RunTestCard(Options, Out, Err), 1);
  EXPECT_NE(Err.str().find("tav410 run: GOP and monitor disagree: " + GetParam().Error + "\n"),
            std::string::npos)
      << Err.str();
  // The line that reports success must be absent, not merely followed by an error.
  EXPECT_EQ(Out.str().find("agree (size"), std::string::npos);
  std::filesystem::remove_all(Options.OutDir);
}

// The values poked lead to the figures expected: stride 0x0A04 is 2564 in both halves; 0x0277 is
// 631, so the width is 632; the clock word is that of mode 1, and 39.999 MHz over 800 * 525 gives
// 95.24 Hz.
INSTANTIATE_TEST_SUITE_P(
    Faults, Disagreement,
    ::testing::Values(
        Corruption{"stride",
                   [](tx410::Tx410Device &D) { D.PokeRegister(tx410::DC0_STRIDE::Offset, 0x0A040A04); },
                   "pitch: GOP 2560 bytes per line, DC0_STRIDE 2564"},
        Corruption{"width",
                   [](tx410::Tx410Device &D) { D.PokeRegister(tx410::DC0_HTOTAL::Offset, 0x031F0277); },
                   "size: GOP 640 x 480, scanned out 632 x 480"},
        Corruption{"channel-off",
                   [](tx410::Tx410Device &D) {
                     // Reads the register back and sets only bits 30 and 31, so the pixel format
                     // and the other fields stay as the mode set left them.
                     D.PokeRegister(tx410::DC0_CONTROL::Offset,
                                    D.PeekRegister(tx410::DC0_CONTROL::Offset) | 0xC0000000);
                   },
                   "display channel 0 is switched off: the monitor shows nothing"},
        Corruption{"sink-total",
                   // HDMI horizontal total 0x0420 = 1056 with the blanking of 800: 896 active.
                   [](tx410::Tx410Device &D) {
                     // Low byte, then high byte of the total. The blanking registers keep 800 -
                     // 640 = 160, and 1056 - 160 = 896.
                     D.PokeHdmi(0x31, 0x20);
                     D.PokeHdmi(0x32, 0x04);
                   },
                   "size: GOP 640 x 480, HDMI sink 896 x 480"},
        Corruption{"clock",
                   [](tx410::Tx410Device &D) { D.PokeRegister(tx410::PLL_CONTROL::Offset, 0x0EF55554); },
                   "refresh: GOP mode 60 Hz, HDMI sink 95.24 Hz"}),
    [](const ::testing::TestParamInfo<Corruption> &Info) {
      std::string Name = Info.param.Name;
      // gtest accepts only letters, digits and underscores in a parameter name, so "channel-off"
      // becomes "channel_off".
      for (char &C : Name) C = C == '-' ? '_' : C;
      return Name;
    });

}  // namespace
