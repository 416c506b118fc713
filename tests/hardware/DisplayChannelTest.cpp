// Display channel 0: timing registers, control word and palette, against the worked values.
#include "ExpectedModes.h"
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

TEST_F(DisplayChannel, StrideWiderThanItsFieldIsMasked) {
  const TAV410_PLL_SETTING Setting = SettingFor(25175000);
  Tav410ProgramDisplayChannel(Private(), &mTav410VideoTimings[0], 32, 16384, &Setting);
  EXPECT_EQ(WritesTo(0x080008), std::vector<UINT32>{0x00000000});
}

}  // namespace
}  // namespace hwtest
