// Display channel 0: timing registers, control word and palette, against the worked values.
#include "ExpectedModes.h"
#include "Tav410DisplayChannel.h"
#include "Tav410Timings.h"

namespace hwtest {
namespace {

using DisplayChannel = HardwareTest;

TAV410_PLL_SETTING SettingFor(UINT32 PixelClock) {
  TAV410_PLL_SETTING Setting = {12000000, 0, 0, 0, 0};
  Tav410ComputePll(PixelClock, &Setting);
  return Setting;
}

TEST_F(DisplayChannel, GopModesGetTheirRegisterValuesInOrder) {
  for (const ModeRegisters &Mode : kGopModes) {
    SCOPED_TRACE(testing::Message() << Mode.Width << " x " << Mode.Height);
    ClearTrace();
    const TAV410_VIDEO_TIMING *Timing = Tav410FindTiming(Mode.Width, Mode.Height, 60);
    ASSERT_NE(Timing, nullptr);
    const TAV410_PLL_SETTING Setting = SettingFor(Timing->PixelClock);
    Tav410ProgramDisplayChannel(Private(), Timing, 32, Mode.Stride, &Setting);

    std::vector<Access> Expected = ChannelTimingWrites(Mode);
    Append(Expected, StraightRampWrites());
    EXPECT_EQ(RegisterTrace(), Expected);  // writes only: nothing read, no delay
  }
}

// Every row of the timing table, not just the four that GOP modes reach: a wrong digit in any
// field the channel takes shows up in one of these words.
TEST_F(DisplayChannel, EveryTimingRowGetsItsRegisterWords) {
  const struct {
    int Row;
    UINT32 PllControl, HTotal, HSync, VTotal, VSync, Control;
  } Rows[] = {
      {0, 0x08E19110, 0x031F027F, 0x0060028F, 0x020C01DF, 0x000201E9, 0x00007106},
      {1, 0x0EF55554, 0x041F031F, 0x00800347, 0x02730257, 0x00040258, 0x00004106},
      {2, 0x08A0AAAA, 0x052003FF, 0x00680427, 0x026D0257, 0x00030258, 0x00004106},
      {3, 0x0CAB5554, 0x053F03FF, 0x00880417, 0x032502FF, 0x00060302, 0x00007106},
      {4, 0x0EB1A76C, 0x067F04FF, 0x00880537, 0x02E902CF, 0x000302D0, 0x00004106},
      {5, 0x0A640000, 0x069704FF, 0x0070052F, 0x042903FF, 0x00030400, 0x00004106},
      {6, 0x0C6D0000, 0x069704FF, 0x0090050F, 0x042903FF, 0x00030400, 0x00004106},
      {7, 0x0E748000, 0x06BF04FF, 0x00A0053F, 0x042F03FF, 0x00030400, 0x00004106},
      {8, 0x0E718000, 0x0897077F, 0x002C07D7, 0x04640437, 0x00030438, 0x00005106},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE(testing::Message() << "timing row " << Row.Row);
    const TAV410_VIDEO_TIMING &Timing = mTav410VideoTimings[Row.Row];
    const TAV410_PLL_SETTING Setting = SettingFor(Timing.PixelClock);
    Tav410ProgramDisplayChannel(Private(), &Timing, 32, 4 * Timing.HorizontalActive, &Setting);
    const UINT32 Want[] = {Row.PllControl, Row.HTotal, Row.HSync, Row.VTotal, Row.VSync, Row.Control};
    const UINT32 Got[] = {Device().PeekRegister(0x000078), Device().PeekRegister(0x08000C),
                          Device().PeekRegister(0x080010), Device().PeekRegister(0x080014),
                          Device().PeekRegister(0x080018), Device().PeekRegister(0x080000)};
    EXPECT_EQ(std::vector<UINT32>(Got, Got + 6), std::vector<UINT32>(Want, Want + 6));
  }
}

struct DepthCase {
  UINT32 BitsPerPixel;
  UINT32 Dc0Control;  // for timing row 0, all polarity flags 1
  bool StraightRamp;
};

TEST_F(DisplayChannel, DepthChoosesFormatCodeAndPalette) {
  const DepthCase Cases[] = {
      {32, 0x00007106, true}, {24, 0x00007106, true}, {16, 0x00007105, true}, {8, 0x00007104, false}};
  const TAV410_PLL_SETTING Setting = SettingFor(25175000);
  for (const DepthCase &Case : Cases) {
    SCOPED_TRACE(Case.BitsPerPixel);
    ClearTrace();
    Tav410ProgramDisplayChannel(Private(), &mTav410VideoTimings[0], Case.BitsPerPixel, 2560, &Setting);
    EXPECT_EQ(WritesTo(0x080000), std::vector<UINT32>{Case.Dc0Control});
    if (Case.StraightRamp) {
      for (UINT32 Index = 0; Index < 256; Index++) {
        EXPECT_EQ(Device().PeekRegister(0x080C00 + 4 * Index), Index * 0x010101) << Index;
      }
    }
  }
}

// 8 bits per pixel: a 6 x 6 x 6 cube in steps of 51 (blue fastest), then 40 greys.
TEST_F(DisplayChannel, EightBitPaletteIsColourCubeAndGreyRamp) {
  const TAV410_PLL_SETTING Setting = SettingFor(25175000);
  Tav410ProgramDisplayChannel(Private(), &mTav410VideoTimings[0], 8, 640, &Setting);
  auto Entry = [&](UINT32 Index) { return Device().PeekRegister(0x080C00 + 4 * Index); };

  const struct {
    UINT32 Index, Value;
  } Landmarks[] = {{0, 0x000000},  {1, 0x000033},   {5, 0x0000FF},   {6, 0x003300},   {36, 0x330000},
                   {43, 0x333333}, {215, 0xFFFFFF}, {216, 0x000000}, {217, 0x070707}, {255, 0xFFFFFF}};
  for (const auto &Landmark : Landmarks) {
    EXPECT_EQ(Entry(Landmark.Index), Landmark.Value) << "entry " << Landmark.Index;
  }
  const UINT32 Greys[40] = {0,   7,   13,  20,  26,  33,  39,  46,  52,  59,  65,  72,  78,  85,
                            92,  98,  105, 111, 118, 124, 131, 137, 144, 150, 157, 164, 170, 177,
                            183, 190, 196, 203, 209, 216, 222, 229, 235, 242, 249, 255};
  for (UINT32 K = 0; K < 40; K++) {
    EXPECT_EQ(Entry(216 + K), Greys[K] * 0x010101) << "grey " << K;
  }
}

// The largest values that fit fill their fields exactly; one more wraps each field to 0.
TEST_F(DisplayChannel, TimingFieldsKeepTheirWidths) {
  const struct {
    const char *Name;
    TAV410_VIDEO_TIMING Timing;
    UINT32 Stride;
    UINT32 Dc0Stride, HTotal, HSync, VTotal, VSync;
  } Cases[] = {
      {"largest that fit",
       {8192, 4096, 8192, 1023, 1, 4096, 4096, 4096, 63, 1, 25175000, 0, 60, 1},
       16383,
       0x3FFF3FFF,
       0x1FFF0FFF,
       0x03FF1FFF,
       0x0FFF0FFF,
       0x003F0FFF},
      {"one beyond",
       {8193, 4097, 8193, 1024, 1, 4097, 4097, 4097, 64, 1, 25175000, 0, 60, 1},
       16384,
       0x00000000,
       0x00000000,
       0x00000000,
       0x00000000,
       0x00000000},
  };
  const TAV410_PLL_SETTING Setting = SettingFor(25175000);
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ClearTrace();
    Tav410ProgramDisplayChannel(Private(), &Case.Timing, 32, Case.Stride, &Setting);
    const UINT32 Want[] = {Case.Dc0Stride, Case.HTotal, Case.HSync, Case.VTotal, Case.VSync};
    const UINT32 Got[] = {WritesTo(0x080008).at(0), WritesTo(0x08000C).at(0), WritesTo(0x080010).at(0),
                          WritesTo(0x080014).at(0), WritesTo(0x080018).at(0)};
    EXPECT_EQ(std::vector<UINT32>(Got, Got + 5), std::vector<UINT32>(Want, Want + 5));
  }
}

TEST_F(DisplayChannel, StrideWiderThanItsFieldIsMasked) {
  const TAV410_PLL_SETTING Setting = SettingFor(25175000);
  Tav410ProgramDisplayChannel(Private(), &mTav410VideoTimings[0], 32, 16384, &Setting);
  EXPECT_EQ(WritesTo(0x080008), std::vector<UINT32>{0x00000000});
}

}  // namespace
}  // namespace hwtest
