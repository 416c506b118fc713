// Whatever the guest writes to display channel 0's registers, the scan-out reads only the
// frame buffer's own bytes and writes only the lines asked for: what does not fit is black.
// The frame buffer is a heap block of exactly its size and every picture buffer exactly the
// band's, so that AddressSanitizer reports any byte touched past either.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Tx410ModelC.h"

namespace {

constexpr uint64_t kDc0Control = 0x080000, kDc0Stride = 0x080008, kDc0HTotal = 0x08000C;
constexpr uint64_t kDc0VTotal = 0x080014, kPalette = 0x080C00;
constexpr uint32_t kRunning = 0x2F000104;  // ramp up, not blanked; OR the format code
constexpr uint32_t kPaletteEntry255 = 0x00ABCDEF;

struct Model {
  explicit Model(uint64_t FrameBufferSize)
      : FrameBuffer(FrameBufferSize, 0xFF), Storage(tx410_model_storage_size()) {
    Chip = tx410_model_create(Storage.data(), FrameBuffer.data(), FrameBuffer.size());
    tx410_model_write32(Chip, kPalette + 4 * 255, kPaletteEntry255);
  }
  void Channel(uint32_t Control, uint32_t Stride, uint32_t HTotal, uint32_t VTotal) {
    tx410_model_write32(Chip, kDc0Control, Control);
    tx410_model_write32(Chip, kDc0Stride, Stride);
    tx410_model_write32(Chip, kDc0HTotal, HTotal);
    tx410_model_write32(Chip, kDc0VTotal, VTotal);
  }
  Tx410ModelGeometry Geometry() const {
    Tx410ModelGeometry G;
    tx410_model_geometry(Chip, &G);
    return G;
  }
  // Line Y into a buffer of exactly one line.
  std::vector<uint32_t> Line(const Tx410ModelGeometry &G, uint32_t Y) const {
    std::vector<uint32_t> Pixels(G.width, 0xDEADBEEF);
    EXPECT_EQ(tx410_model_scan_out(Chip, &G, Y, 1, Pixels.data(), Pixels.size()), 1);
    return Pixels;
  }

  std::vector<uint8_t> FrameBuffer;  // all bytes 0xFF: every pixel inside it is lit
  std::vector<uint8_t> Storage;
  Tx410Model *Chip;
};

// The colour of a pixel whose bytes all lie in the frame buffer (bytes 0xFF) per format.
uint32_t LitColour(uint32_t Format) {
  return Format == 0 ? (kPaletteEntry255 & 0xFFFFFF) : 0xFFFFFF;
}

struct Extreme {
  const char *Name;
  uint64_t FrameBufferSize;
  uint32_t Control, Stride, HTotal, VTotal;
  // Expected: the picture, the lines that show anything, and the lit pixels of the last one.
  uint32_t Width, Height, Pitch, LitLines, LitInLastLine;
};
const Extreme kExtremes[] = {
    // 1 MiB holds 64 lines of 16383 bytes; line 64 starts at 1048512 and holds 64 more bytes.
    {"largest size and pitch, 32 bpp", 1 << 20, kRunning | 2, 0x3FFF3FFF, 0x1FFF0FFF, 0x0FFF0FFF, 4096, 4096,
     16383, 65, 16},
    {"largest size and pitch, 16 bpp", 1 << 20, kRunning | 1, 0x3FFF3FFF, 0x1FFF0FFF, 0x0FFF0FFF, 4096, 4096,
     16383, 65, 32},
    {"largest size and pitch, 8 bpp", 1 << 20, kRunning | 0, 0x3FFF3FFF, 0x1FFF0FFF, 0x0FFF0FFF, 4096, 4096,
     16383, 65, 64},
    {"pitch 0: every line is the first", 1 << 20, kRunning | 2, 0, 0x1FFF0FFF, 0x0FFF0FFF, 4096, 4096, 0,
     4096, 4096},
    {"the high stride half is ignored", 1 << 20, kRunning | 2, 0x3FFF0000, 0x1FFF0FFF, 0x0FFF0FFF, 4096, 4096,
     0, 4096, 4096},
    {"wider than a 64 KiB frame buffer", 1 << 16, kRunning | 2, 0x00100010, 0x1FFF0FFF, 0x0FFF0FFF, 4096,
     4096, 16, 4096, 4},
    {"reserved format shows nothing", 1 << 20, kRunning | 3, 0x0A000A00, 0x031F027F, 0x020C01DF, 640, 480,
     2560, 0, 0},
    {"channel ramping, not on", 1 << 20, 0x27000106, 0x0A000A00, 0x031F027F, 0x020C01DF, 640, 480, 2560, 0,
     0},
    {"channel blanked (bits 31-30)", 1 << 20, 0xCF000106, 0x0A000A00, 0x031F027F, 0x020C01DF, 640, 480, 2560,
     0, 0},
    {"a frame buffer smaller than one pixel", 3, kRunning | 2, 0, 0, 0, 1, 1, 0, 0, 0},
    {"all-zero size registers: one pixel", 4, kRunning | 2, 0, 0, 0, 1, 1, 0, 1, 1},
    {"all bits set everywhere", 1 << 20, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 4096, 4096, 16383, 0,
     0},
};

TEST(ScanoutBounds, ExtremeRegisterValuesStayInsideTheFrameBuffer) {
  for (const Extreme &E : kExtremes) {
    SCOPED_TRACE(E.Name);
    Model M(E.FrameBufferSize);
    M.Channel(E.Control, E.Stride, E.HTotal, E.VTotal);
    const Tx410ModelGeometry G = M.Geometry();
    ASSERT_EQ(G.width, E.Width);
    ASSERT_EQ(G.height, E.Height);
    ASSERT_EQ(G.pitch_bytes, E.Pitch);
    uint32_t LitLines = 0, LitInLast = 0;
    for (uint32_t Y = 0; Y < G.height; Y++) {
      const std::vector<uint32_t> Pixels = M.Line(G, Y);
      uint32_t Lit = 0, Black = 0;
      for (const uint32_t *P = Pixels.data(), *End = P + Pixels.size(); P != End; P++) {
        Lit += *P == LitColour(G.format);
        Black += *P == 0;
      }
      ASSERT_EQ(Lit + Black, Pixels.size()) << "line " << Y;
      if (Lit) {
        LitLines++;
        LitInLast = Lit;
      }
      uint64_t Offset = 0, Length = 0;
      tx410_model_line_span(M.Chip, &G, Y, &Offset, &Length);
      ASSERT_LE(Offset + Length, E.FrameBufferSize) << "line " << Y;
    }
    EXPECT_EQ(LitLines, E.LitLines);
    EXPECT_EQ(LitInLast, E.LitInLastLine);
  }
}

// Random words in every register the picture comes from, random frame-buffer sizes and
// random bands: no byte outside either buffer is touched, a pixel is lit exactly when all its
// bytes lie in the frame buffer, and a band past the last line is refused untouched.
TEST(ScanoutBounds, RandomRegisterValuesStayInsideTheFrameBuffer) {
  std::mt19937_64 Random(410);
  const uint64_t Sizes[] = {0, 1, 3, 4, 4095, 1 << 16, (1 << 20) + 3, 32u << 20};
  for (int Round = 0; Round < 400; Round++) {
    const uint64_t Size = Sizes[Random() % (sizeof(Sizes) / sizeof(Sizes[0]))];
    Model M(Size);
    uint32_t Control = (uint32_t)Random();
    if (Random() % 2) {
      Control = (Control & ~0xCF000000u) | 0x0F000000u;  // half the rounds with the channel on
    }
    M.Channel(Control, (uint32_t)Random(), (uint32_t)Random(), (uint32_t)Random());
    tx410_model_write32(M.Chip, kPalette + 4 * 255, (uint32_t)Random() | 1);
    const uint32_t Entry255 = tx410_model_read32(M.Chip, kPalette + 4 * 255) & 0xFFFFFF;
    const Tx410ModelGeometry G = M.Geometry();
    ASSERT_GE(G.width, 1u);
    ASSERT_LE(G.width, 4096u);
    ASSERT_GE(G.height, 1u);
    ASSERT_LE(G.height, 4096u);
    const bool Shows = G.channel_on && G.bytes_per_pixel != 0;
    const uint32_t Lines[] = {0, G.height - 1, (uint32_t)(Random() % G.height)};
    for (uint32_t Y : Lines) {
      const std::vector<uint32_t> Pixels = M.Line(G, Y);
      for (uint32_t X = 0; X < G.width; X++) {
        const uint64_t End = (uint64_t)Y * G.pitch_bytes + (uint64_t)(X + 1) * G.bytes_per_pixel;
        const uint32_t Lit = G.format == 0 ? Entry255 : 0xFFFFFF;
        ASSERT_EQ(Pixels[X], Shows && End <= Size ? Lit : 0u)
            << "round " << Round << " line " << Y << " pixel " << X;
      }
      uint64_t Offset = 0, Length = 0;
      tx410_model_line_span(M.Chip, &G, Y, &Offset, &Length);
      ASSERT_LE(Offset + Length, Size);
    }
    // A band from a random line of a random length, into a buffer of exactly its size.
    const uint32_t First = (uint32_t)(Random() % (G.height + 2));
    const uint32_t Count = (uint32_t)(Random() % 4);
    const bool Fits = First <= G.height && Count <= G.height - First;
    std::vector<uint32_t> Band((size_t)G.width * Count + 1, 0xDEADBEEF);
    EXPECT_EQ(tx410_model_scan_out(M.Chip, &G, First, Count, Band.data(), Band.size() - 1), Fits ? 1 : 0);
    if (!Fits) {
      EXPECT_EQ(Band[0], 0xDEADBEEFu) << "a refused band wrote pixels";
    }
    EXPECT_EQ(Band.back(), 0xDEADBEEFu) << "the band wrote past its pixels";
  }
}

TEST(ScanoutBounds, BandsRefuseTooSmallBuffersAndLinesPastTheEnd) {
  Model M(1 << 20);
  M.Channel(kRunning | 2, 0x0A000A00, 0x031F027F, 0x020C01DF);  // 640 x 480
  const Tx410ModelGeometry G = M.Geometry();
  std::vector<uint32_t> Pixels(640 * 2, 0xDEADBEEF);
  struct Case {
    uint32_t First, Count;
    uint64_t PixelCount;
    int Accepted;
  } const Cases[] = {
      {0, 2, 1280, 1}, {478, 2, 1280, 1}, {479, 2, 1280, 0},        {480, 0, 0, 1},
      {481, 0, 0, 0},  {0, 2, 1279, 0},   {0xFFFFFFFF, 2, 1280, 0}, {1, 0xFFFFFFFF, 1280, 0},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(tx410_model_scan_out(M.Chip, &G, C.First, C.Count, Pixels.data(), C.PixelCount), C.Accepted)
        << "first " << C.First << " count " << C.Count << " pixels " << C.PixelCount;
  }
}

}  // namespace
