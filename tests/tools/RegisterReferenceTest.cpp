// tav410 registers: the reference names every register of the map and puts each value the
// driver writes under its phase and its mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ToolRunner.h"
#include "Tx410RegisterTable.h"

namespace {

TEST(RegisterReference, EveryRegisterHasItsSectionAndEachModeItsValues) {
  const tooltest::ToolResult R = tooltest::RunTool({"registers"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const std::string &Text = R.Out;
  for (tx410::RegisterTable Table : {tx410::Bar1Registers(), tx410::HdmiRegisters()}) {
    for (const tx410::RegisterInfo &Register : Table)
      EXPECT_NE(Text.find("\n### " + std::string(Register.Name) + "\n"), std::string::npos) << Register.Name;
  }
  // Each section's lines in order: a fact of the bring-up, and of every mode's mode set.
  const std::vector<std::string> Expected[] = {
      {"### PLL_25MHZ", "BAR 1 offset 0x00006C",
       "- bring-up (once, in Start): `0x08E19110` Fraction=18568 Multiplier=33 PostDivider=3 AlwaysOne -> "
       "25.174 MHz"},
      {"### DC0_HTOTAL", "- pixel clock and display channel 0:",
       "  - mode 0 (640 x 480): `0x031F027F` ActiveMinusOne=639 TotalMinusOne=799",
       "  - mode 1 (800 x 600): `0x041F031F` ActiveMinusOne=799 TotalMinusOne=1055",
       "  - mode 2 (1024 x 768): `0x053F03FF` ActiveMinusOne=1023 TotalMinusOne=1343",
       "  - mode 3 (1280 x 1024): `0x069704FF` ActiveMinusOne=1279 TotalMinusOne=1687"},
      {"### REG_080004", "- pixel clock and display channel 0, every mode: `0x80000000` ModeSetValue"},
      {"### HTOTAL_LOW", "HDMI core index 0x31; no fields named",
       "- HDMI transmitter:", "  - mode 0 (640 x 480): `0x20`", "  - mode 1 (800 x 600): `0x20`",
       "  - mode 2 (1024 x 768): `0x40`", "  - mode 3 (1280 x 1024): `0x98`"},
      {"### DC0_PALETTE", "Written:",
       "- pixel clock and display channel 0, every mode: 256 entries, `0x00000000` in entry 0 to "
       "`0x00FFFFFF` "
       "Blue=255 Green=255 Red=255 in entry 255"},
  };
  const std::vector<std::string> Lines = tooltest::SplitLines(Text);
  for (const std::vector<std::string> &Section : Expected) {
    auto At = std::find(Lines.begin(), Lines.end(), Section[0]);
    ASSERT_NE(At, Lines.end()) << Section[0];
    const auto End =
        std::find_if(At + 1, Lines.end(), [](const std::string &L) { return L.rfind("### ", 0) == 0; });
    for (const std::string &Line : Section) {
      At = std::find(At, End, Line);
      ASSERT_NE(At, End) << Section[0] << ": " << Line;
    }
  }
}

// --out makes the file's folder, as `rom --out` and `run --out` make theirs, and writes what
// standard output would have shown.
TEST(RegisterReference, OutWritesIntoAFolderItCreates) {
  const std::string Dir = tooltest::FreshDirectory("registers-out");
  const std::string Path = Dir + "/new/deeper/registers.md";
  const tooltest::ToolResult R = tooltest::RunTool({"registers", "--out", Path});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(R.Out, "");
  std::ostringstream Written;
  Written << std::ifstream(Path).rdbuf();
  EXPECT_EQ(Written.str(), tooltest::RunTool({"registers"}).Out);
  std::filesystem::remove_all(Dir);
}

}  // namespace
