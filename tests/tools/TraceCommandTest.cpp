// tav410 trace: a mode set's accesses in order with their fields, and --diff between modes.
#include <gtest/gtest.h>

#include <algorithm>

#include "ToolRunner.h"

namespace {

bool Contains(const std::vector<std::string> &Lines, const std::string &Line) {
  return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

// Lines appear in this order, not necessarily next to each other.
void ExpectInOrder(const std::vector<std::string> &Lines, const std::vector<std::string> &Expected) {
  auto At = Lines.begin();
  for (const std::string &Line : Expected) {
    At = std::find(At, Lines.end(), Line);
    ASSERT_NE(At, Lines.end()) << "missing, or out of order: " << Line;
    ++At;
  }
}

TEST(TraceMode0, ShowsTheModeSetInOrderWithDecodedFieldsAndFoldedHdmiAccesses) {
  const tooltest::ToolResult R = tooltest::RunTool({"trace", "--mode", "0"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const std::vector<std::string> Lines = tooltest::SplitLines(R.Out);
  ASSERT_FALSE(Lines.empty());
  EXPECT_EQ(Lines[0], "# SetMode(0), as Start runs it");
  ExpectInOrder(Lines,
                {
                    // Both channels off: channel 0 first; its ramp-down waits return at once.
                    "DC0_CONTROL <= 0xC0000000  format=8bpp ramp=0x0 off",
                    "DC1_CONTROL <= 0xC0000000  format=8bpp ramp=0x0 off",
                    // HDMI: preparation, the 640 x 480 timing, audio N and CTS, PHY band 0.
                    "HDMI[0x45] => 0x00",
                    "HDMI[0x45] <= 0x03",
                    "HDMI[0x31] <= 0x20",
                    "HDMI[0x32] <= 0x03",
                    "HDMI[0x33] <= 0xA0",
                    "HDMI[0x39] <= 0x0D",
                    "HDMI[0x3A] <= 0x02",
                    "HDMI[0x3D] <= 0x2D",
                    "HDMI[0x3E] <= 0x23",
                    "HDMI[0x3F] <= 0x02",
                    "HDMI[0x81] <= 0x0F",
                    "HDMI[0x02] <= 0x18",
                    "HDMI[0x03] <= 0x80",
                    "HDMI[0x08] <= 0x6D",
                    "HDMI[0x09] <= 0x44",
                    "HDMI[0x56] <= 0x06  latched (HDMI_CONTROL 0x2D, 0x21)",
                    "HDMI[0x17] <= 0x22  latched (HDMI_CONTROL 0x2D, 0x21)",
                    // Channel 0 for row 0, then the clear.
                    "PLL_CONTROL <= 0x08E19110  band=0 n=3 M=33 F=18568 -> 25.174 MHz",
                    "DC0_STRIDE <= 0x0A000A00  pitch=2560/2560",
                    "DC0_HTOTAL <= 0x031F027F  total-1=799 active-1=639",
                    "DC0_HSYNC <= 0x0060028F  width=96 start-1=655",
                    "DC0_VTOTAL <= 0x020C01DF  total-1=524 active-1=479",
                    "DC0_VSYNC <= 0x000201E9  width=2 start-1=489",
                    "DC0_CONTROL <= 0x00007106  format=32bpp ramp=0x0 bit2 bit8 hpol vpol pclkpol",
                    "BAR0[0x000000] fill 0x00000000 x 8388608 (32 MiB)",
                    // Channels on: the ramp, one bit per wait for vertical sync.
                    "DC0_CONTROL <= 0x21007106  format=32bpp ramp=0x1 bit2 bit8 hpol vpol pclkpol bit29",
                    "DC0_CONTROL <= 0x2F007106  format=32bpp ramp=0xF bit2 bit8 hpol vpol pclkpol bit29",
                });
  // Every port access is folded, and the bring-up is not shown without --bring-up.
  for (const std::string &Line : Lines) {
    EXPECT_EQ(Line.find("HDMI_PORT"), std::string::npos) << Line;
    EXPECT_EQ(Line.find("REG_00006C"), std::string::npos) << Line;
  }
  EXPECT_TRUE(std::any_of(Lines.begin(), Lines.end(),
                          [](const std::string &L) { return L.rfind("vsync wait: 4 frames, ", 0) == 0; }));
}

TEST(TraceMode1, SwitchingOffARunningChannelRampsDownWithoutWaiting) {
  const tooltest::ToolResult R = tooltest::RunTool({"trace", "--mode", "1"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  ExpectInOrder(tooltest::SplitLines(R.Out),
                {"# SetMode(1), after Start",
                 // From the running 0x2F007906: bit 2, then bit 8 dropped; the ramp-down from
                 // the value read after them, each wait returning at once.
                 "DC0_CONTROL <= 0x2F007902  format=32bpp ramp=0xF bit8 vsync hpol vpol pclkpol bit29",
                 "DC0_CONTROL <= 0x2F007802  format=32bpp ramp=0xF vsync hpol vpol pclkpol bit29",
                 "DC0_CONTROL <= 0x27007802  format=32bpp ramp=0x7 vsync hpol vpol pclkpol bit29",
                 "vsync wait: skipped (DC0_CONTROL bit 8 clear)",
                 "DC0_CONTROL <= 0x23007802  format=32bpp ramp=0x3 vsync hpol vpol pclkpol bit29",
                 "DC0_CONTROL <= 0x20007802  format=32bpp ramp=0x0 vsync hpol vpol pclkpol bit29",
                 "DC0_CONTROL <= 0x20007002  format=32bpp ramp=0x0 hpol vpol pclkpol bit29",
                 "DC0_CONTROL <= 0xE0007002  format=32bpp ramp=0x0 hpol vpol pclkpol bit29 off",
                 "DC0_HTOTAL <= 0x041F031F  total-1=1055 active-1=799"});
}

TEST(TraceBringUp, ShowsTheBringUpBeforeTheModeSet) {
  const tooltest::ToolResult R = tooltest::RunTool({"trace", "--bring-up"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  ExpectInOrder(tooltest::SplitLines(R.Out),
                {"# bring-up (Start, before its first mode set)",
                 "REG_00006C <= 0x08E19110  band=0 n=3 M=33 F=18568 -> 25.174 MHz",
                 "REG_000070 <= 0x0AE5C330  band=1 n=3 M=37 F=24984 -> 28.321 MHz",
                 "ENABLE_CONTROL <= 0x00002006  vsync-wait bit2 bit13",
                 "HDMI_PORT <= 0x00020000  index=0x00 data=0x00 read-strobe", "HDMI[0x5F] <= 0x06",
                 "HDMI[0x92] <= 0x80", "# SetMode(0), as Start runs it",
                 "DC0_HTOTAL <= 0x031F027F  total-1=799 active-1=639"});
}

TEST(TraceDiff, Mode0AgainstMode3ShowsTimingStrideAndPllLinesOnly) {
  const tooltest::ToolResult R = tooltest::RunTool({"trace", "--mode", "0", "--diff", "3"});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const std::vector<std::string> Lines = tooltest::SplitLines(R.Out);
  ASSERT_FALSE(Lines.empty());
  EXPECT_EQ(Lines[0], "# SetMode(0) '-' against SetMode(3) '+', both from mode 1");
  for (const char *Line : {
           "- PLL_CONTROL <= 0x08E19110  band=0 n=3 M=33 F=18568 -> 25.174 MHz",
           "+ PLL_CONTROL <= 0x0A640000  band=1 n=1 M=36 F=0 -> 108.000 MHz",
           "- DC0_STRIDE <= 0x0A000A00  pitch=2560/2560",
           "+ DC0_STRIDE <= 0x14001400  pitch=5120/5120",
           "- DC0_HTOTAL <= 0x031F027F  total-1=799 active-1=639",
           "+ DC0_HTOTAL <= 0x069704FF  total-1=1687 active-1=1279",
           "- DC0_HSYNC <= 0x0060028F  width=96 start-1=655",
           "+ DC0_HSYNC <= 0x0070052F  width=112 start-1=1327",
           "- DC0_VTOTAL <= 0x020C01DF  total-1=524 active-1=479",
           "+ DC0_VTOTAL <= 0x042903FF  total-1=1065 active-1=1023",
           "- DC0_VSYNC <= 0x000201E9  width=2 start-1=489",
           "+ DC0_VSYNC <= 0x00030400  width=3 start-1=1024",
           "- HDMI[0x31] <= 0x20",
           "+ HDMI[0x31] <= 0x98",
           "+ HDMI[0x81] <= 0x43",
       }) {
    EXPECT_TRUE(Contains(Lines, Line)) << Line;
  }
  // What both mode sets write alike stays out.
  for (const std::string &Line : Lines) {
    for (const char *Same :
         {"REG_000088", "REG_080004", "DC0_PALETTE", "BAR0[", "HDMI[0x42]", "DC1_CONTROL"}) {
      EXPECT_EQ(Line.find(Same), std::string::npos) << Line;
    }
  }
}

}  // namespace
