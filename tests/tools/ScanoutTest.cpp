// The scan-out decoder on a small hand-made device state: geometry from the channel
// registers, the three pixel formats, a channel that is off, the end of BAR 0, and the sink
// mode from the HDMI core's timing registers and the synthesizer word.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "Tx410Scanout.h"

namespace {

// Stands in for the chip: a register that was not set reads as 0, the HDMI bytes start at 0, and
// the size of FrameBuffer is the size of the memory the decoder may read.
struct FakeDevice {
  std::map<uint64_t, uint32_t> Registers;
  uint8_t Hdmi[256] = {};
  std::vector<uint8_t> FrameBuffer;

  // The result points at this object and at the current FrameBuffer storage. Take a new one after
  // resizing the buffer, and keep the device alive while it is in use.
  tx410::ScanoutSource Source() const {
    return {
        this,
        [](const void *C, UINT64 Offset) -> UINT32 {
          const auto &R = static_cast<const FakeDevice *>(C)->Registers;
          // find rather than operator[], which would insert the missing entry and cannot be used
          // on a const map.
          auto It = R.find(Offset);
          return It == R.end() ? 0 : It->second;
        },
        [](const void *C, UINT8 Index) -> UINT8 { return static_cast<const FakeDevice *>(C)->Hdmi[Index]; },
        FrameBuffer.data(), FrameBuffer.size()};
  }
};

constexpr uint64_t kControl = 0x080000, kStride = 0x080008, kHTotal = 0x08000C, kVTotal = 0x080014;
constexpr uint64_t kPll = 0x000078, kPalette = 0x080C00;
// Ramp fully up, bits 30-31 clear: what the switch-on leaves.
constexpr uint32_t kRunning = 0x2F000104;

// A 3 x 2 picture, 16 bytes per line, in the given format code.
FakeDevice SmallPicture(uint32_t Format) {
  FakeDevice D;
  // The low two bits of kRunning are clear, so a format code from 0 to 3 can simply be OR-ed in.
  D.Registers[kControl] = kRunning | Format;
  // 16 bytes per line in both halves, although three 32-bit pixels need only 12: the 4 spare bytes
  // expose a decoder that takes the width for the pitch.
  D.Registers[kStride] = 0x00100010;
  D.Registers[kHTotal] = 0x00090002;  // total-1 = 9, active-1 = 2
  D.Registers[kVTotal] = 0x00040001;  // total-1 = 4, active-1 = 1
  D.FrameBuffer.assign(32, 0);
  return D;
}

std::vector<uint32_t> Scan(const FakeDevice &D) {
  const tx410::ScanoutGeometry G = tx410::DecodeScanoutGeometry(D.Source());
  // The filler makes a pixel that ScanOut never writes show up in the comparison, where a zero
  // would pass for black.
  std::vector<uint32_t> Pixels((size_t)G.Width * G.Height, 0xDEADBEEF);
  // EXPECT, since gtest's ASSERT macros work only in functions returning void.
  EXPECT_TRUE(tx410::ScanOut(D.Source(), G, Pixels.data(), Pixels.size()));
  return Pixels;
}

TEST(ScanoutGeometry, ComesFromTheChannelRegistersAlone) {
  FakeDevice D = SmallPicture(2);
  const tx410::ScanoutGeometry G = tx410::DecodeScanoutGeometry(D.Source());
  EXPECT_TRUE(G.ChannelOn);
  // The low half of the total register plus one: 2 + 1 here and 1 + 1 for the height. The totals
  // in the high halves must not show.
  EXPECT_EQ(G.Width, 3u);
  EXPECT_EQ(G.Height, 2u);
  EXPECT_EQ(G.PitchBytes, 16u);
  EXPECT_EQ(G.Format, tx410::ScanoutFormat::Bgrx8888);
  EXPECT_EQ(G.BytesPerPixel, 4u);
}

TEST(ScanoutPicture, ThirtyTwoBitPixelsFollowThePitch) {
  FakeDevice D = SmallPicture(2);
  // Blue, green, red, reserved; line 1 starts at byte 16, not at byte 12.
  const uint8_t Line0[12] = {0x01, 0x02, 0x03, 0xFF, 0x10, 0x20, 0x30, 0xFF, 0xAA, 0xBB, 0xCC, 0x00};
  std::copy(Line0, Line0 + 12, D.FrameBuffer.begin());
  D.FrameBuffer[12] = 0x77;  // beyond the visible width: never shown
  D.FrameBuffer[16] = 0x44;
  // The third byte of a pixel is red, so 01 02 03 reads as 0x030201. The fourth is dropped whether
  // it is 0xFF or 0x00.
  EXPECT_EQ(Scan(D), (std::vector<uint32_t>{0x030201, 0x302010, 0xCCBBAA, 0x000044, 0, 0}));
}

TEST(ScanoutPicture, SixteenBitPixelsAreRgb565WidenedToFullScale) {
  FakeDevice D = SmallPicture(1);
  // Full red, full green and white: the largest 5-bit value, 31, and the largest 6-bit value, 63,
  // must both widen to 255. The loop stores the low byte of each word first.
  const uint16_t Words[3] = {0xF800, 0x07E0, 0xFFFF};
  for (int I = 0; I < 3; I++) {
    D.FrameBuffer[I * 2] = (uint8_t)Words[I];
    D.FrameBuffer[I * 2 + 1] = (uint8_t)(Words[I] >> 8);
  }
  EXPECT_EQ(Scan(D), (std::vector<uint32_t>{0xFF0000, 0x00FF00, 0xFFFFFF, 0, 0, 0}));
}

TEST(ScanoutPicture, EightBitPixelsGoThroughThePalette) {
  FakeDevice D = SmallPicture(0);
  D.Registers[kPalette + 4 * 0] = 0x000000;
  D.Registers[kPalette + 4 * 1] = 0x000033;
  D.Registers[kPalette + 4 * 215] = 0xFFFFFF;
  D.Registers[kPalette + 4 * 217] = 0xFF070707;  // bits 31-24 are no colour
  D.FrameBuffer[0] = 1;
  D.FrameBuffer[1] = 215;
  D.FrameBuffer[2] = 217;
  EXPECT_EQ(Scan(D), (std::vector<uint32_t>{0x000033, 0xFFFFFF, 0x070707, 0, 0, 0}));
}

TEST(ScanoutPicture, IsBlackWhileTheChannelIsOffOrRampingOrTheFormatIsReserved) {
  // In turn: bits 30 and 31 set; bit 27 clear, which kRunning has set; and format code 3. The
  // geometry still decodes to 3 x 2 each time, so Scan returns six pixels.
  for (uint32_t Control : {0xEF000106u, 0x27000106u, kRunning | 3u}) {
    FakeDevice D = SmallPicture(2);
    D.Registers[kControl] = Control;
    // With every byte at 0xFF, black can only come from the decoder and not from the memory.
    std::fill(D.FrameBuffer.begin(), D.FrameBuffer.end(), 0xFF);
    EXPECT_EQ(Scan(D), std::vector<uint32_t>(6, 0)) << std::hex << Control;
  }
}

TEST(ScanoutPicture, PixelsPastTheEndOfTheFrameBufferAreBlack) {
  FakeDevice D = SmallPicture(2);
  D.FrameBuffer.assign(20, 0xFF);  // line 1 has one whole pixel (bytes 16-19) and no more
  EXPECT_EQ(Scan(D), (std::vector<uint32_t>{0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 0}));
}

TEST(ScanoutPicture, RefusesABufferTooSmallForTheGeometry) {
  FakeDevice D = SmallPicture(2);
  const tx410::ScanoutGeometry G = tx410::DecodeScanoutGeometry(D.Source());
  // One short of the 3 x 2 = 6 pixels needed. The pattern must survive whole, so the refusal has
  // to come before the first write.
  std::vector<uint32_t> Pixels(5, 0x12345678);
  EXPECT_FALSE(tx410::ScanOut(D.Source(), G, Pixels.data(), Pixels.size()));
  EXPECT_EQ(Pixels, std::vector<uint32_t>(5, 0x12345678));
}

TEST(SinkMode, DecodesTheHdmiTimingRegistersOf640x480) {
  FakeDevice D;
  // What the transmitter programming writes for 640 x 480 (both sync flags 1: bits 2, 3 clear).
  const uint8_t Timing[] = {0x20, 0x03, 0xA0, 0x00, 0x90, 0x00, 0x60, 0x00, 0x0D, 0x02};
  // Pairs of low and high byte from 0x31 on: total 0x0320 = 800, blanking 0x00A0 = 160, then
  // 0x0090 = 144, sync width 0x0060 = 96, and the vertical total 0x020D = 525. That gives 800 -
  // 160 = 640 active and a sync start of 800 - 144 = 656.
  for (int I = 0; I < 10; I++) D.Hdmi[0x31 + I] = Timing[I];
  // The vertical values are single bytes: 525 - 45 = 480 active lines, sync start 525 - 35 = 490,
  // and a width of 2.
  D.Hdmi[0x3D] = 0x2D;
  D.Hdmi[0x3E] = 0x23;
  D.Hdmi[0x3F] = 0x02;
  D.Hdmi[0x30] = 0x01;
  D.Registers[kPll] = 0x08E19110;
  const tx410::SinkMode M = tx410::DecodeSinkMode(D.Source());
  EXPECT_TRUE(M.Valid);
  EXPECT_EQ(M.HorizontalActive, 640u);
  EXPECT_EQ(M.HorizontalTotal, 800u);
  EXPECT_EQ(M.HorizontalSyncStart, 656u);
  EXPECT_EQ(M.HorizontalSyncWidth, 96u);
  EXPECT_EQ(M.HorizontalSyncPolarity, 1u);
  EXPECT_EQ(M.VerticalActive, 480u);
  EXPECT_EQ(M.VerticalTotal, 525u);
  EXPECT_EQ(M.VerticalSyncStart, 490u);
  EXPECT_EQ(M.VerticalSyncWidth, 2u);
  EXPECT_EQ(M.VerticalSyncPolarity, 1u);
  // 12 MHz x (33 + 18568 / 32768) / 16.
  EXPECT_EQ(M.PixelClockHz, 25174987u);
  // 25174987 / (800 * 525) is 59.940 Hz, given in thousandths.
  EXPECT_EQ(M.RefreshMilliHz, 59940u);

  D.Hdmi[0x30] = 0x0D;  // both flags 0
  EXPECT_EQ(tx410::DecodeSinkMode(D.Source()).HorizontalSyncPolarity, 0u);
  EXPECT_EQ(tx410::DecodeSinkMode(D.Source()).VerticalSyncPolarity, 0u);
}

TEST(SinkMode, IsInvalidWithoutTimingOrWithBlankingWiderThanTheTotal) {
  FakeDevice D;
  // All timing registers are 0 here, so there is no total to work from.
  EXPECT_FALSE(tx410::DecodeSinkMode(D.Source()).Valid);
  D.Hdmi[0x31] = 0x20;
  D.Hdmi[0x32] = 0x03;
  D.Hdmi[0x33] = 0x40;
  D.Hdmi[0x34] = 0x03;  // blanking 832 > total 800
  D.Hdmi[0x39] = 0x0D;
  D.Hdmi[0x3A] = 0x02;
  EXPECT_FALSE(tx410::DecodeSinkMode(D.Source()).Valid);
}

TEST(SynthesizerOutput, FollowsTheControlWordFromTheTwelveMegahertzReference) {
  const struct {
    uint32_t Word;
    // The fraction of a hertz is cut off, not rounded: 25174987.79 gives 25174987, while the finer
    // column rounds 792.97 thousandths up to 793. That column needs 64 bits, as 341998901367 does
    // not fit in 32.
    uint32_t Hz;
    uint64_t MilliHz;                                  // rounded to the nearest
  } Cases[] = {{0x08E19110, 25174987, 25174987793},    // 25174987.79296875
               {0x0E38FFF4, 341998901, 341998901367},  // 341998901.3671875
               {0x0A640000, 108000000, 108000000000}, {0x0E748000, 157500000, 157500000000},
               {0x095C0000, 5250000, 5250000000},     {0x08000000, 0, 0}};
  // The word 0x0A640000 can be followed by hand: multiplier 36 with no fraction gives 12 MHz * 36
  // = 432 MHz, and a quarter of that is 108 MHz. The last word must give 0 from both functions.
  for (const auto &C : Cases) {
    EXPECT_EQ(tx410::SynthesizerOutputHz(C.Word), C.Hz) << std::hex << C.Word;
    EXPECT_EQ(tx410::SynthesizerOutputMilliHz(C.Word), C.MilliHz) << std::hex << C.Word;
  }
}

}  // namespace
