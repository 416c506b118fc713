/*
 * Paints the card from top to bottom through a small wrapper around Blt, using fill,
 * buffer-to-video and video-to-video copies. LayoutTestCard computes positions without drawing,
 * and DrawTestCard takes them from there, so the places can be known without a device. The order
 * of drawing matters: the text band is cleared, written and scrolled before the border goes over
 * everything. A failed Blt does not stop the painting; its status is kept and returned at the end.
 */
#include "TestCard.h"

#include <algorithm>
#include <vector>

#include "BitmapFont.h"

namespace tav410tool {

namespace {

// A GOP pixel is stored as blue, green, red, reserved, so the lowest byte comes first: 0xFF8000
// becomes blue 0x00, green 0x80, red 0xFF.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel(uint32_t Rgb) {
  return {(UINT8)Rgb, (UINT8)(Rgb >> 8), (UINT8)(Rgb >> 16), 0};
}

class CardPainter {
 public:
  explicit CardPainter(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop) : Gop_(Gop) {}

  void Fill(uint32_t X, uint32_t Y, uint32_t W, uint32_t H, uint32_t Rgb) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL P = Pixel(Rgb);
    Check(Gop_->Blt(Gop_, &P, EfiBltVideoFill, 0, 0, X, Y, W, H, 0));
  }
  // Buffer must hold W x H pixels row after row; the final 0 (Delta) tells Blt that the rows have
  // no gap between them.
  void Put(std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> &Buffer, uint32_t X, uint32_t Y, uint32_t W,
           uint32_t H) {
    Check(Gop_->Blt(Gop_, Buffer.data(), EfiBltBufferToVideo, 0, 0, X, Y, W, H, 0));
  }
  void Move(uint32_t FromX, uint32_t FromY, uint32_t ToX, uint32_t ToY, uint32_t W, uint32_t H) {
    Check(Gop_->Blt(Gop_, nullptr, EfiBltVideoToVideo, FromX, FromY, ToX, ToY, W, H, 0));
  }
  EFI_STATUS Status() const { return Status_; }

 private:
  // Keeps the first error only, so a later success or a second error cannot hide it.
  void Check(EFI_STATUS S) {
    if (EFI_ERROR(S) && !EFI_ERROR(Status_)) Status_ = S;
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop_;
  EFI_STATUS Status_ = EFI_SUCCESS;
};

}  // namespace

TestCardLayout LayoutTestCard(uint32_t Width, uint32_t Height, const std::string &Title) {
  TestCardLayout L = {};
  L.Width = Width;
  L.Height = Height;
  // At a height of 480 the bars end at row 320 and the gradient at row 400, which leaves 80 rows
  // for the text.
  L.BarsBottom = Height * 2 / 3;
  L.GradientBottom = Height * 5 / 6;
  const uint32_t TextWidth = (uint32_t)Title.size() * GLYPH_WIDTH * kTextScale;
  const uint32_t BandHeight = Height - L.GradientBottom;
  L.TextX = TextWidth < Width ? (Width - TextWidth) / 2 : 0;
  // Room for the scroll is set aside along with the glyphs, because the text is first drawn
  // kScrollLines lower. The arithmetic is unsigned, so the band must be at least as tall as both
  // together.
  L.TextY = L.GradientBottom + (BandHeight - GLYPH_HEIGHT * kTextScale - kScrollLines) / 2;
  return L;
}

std::string TestCardTitle(uint32_t ModeNumber, uint32_t Width, uint32_t Height, uint32_t RefreshRate) {
  return "MODE " + std::to_string(ModeNumber) + ": " + std::to_string(Width) + " x " +
         std::to_string(Height) + " @ " + std::to_string(RefreshRate) + " HZ";
}

EFI_STATUS DrawTestCard(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, const std::string &Title) {
  const uint32_t W = Gop->Mode->Info->HorizontalResolution;
  const uint32_t H = Gop->Mode->Info->VerticalResolution;
  const TestCardLayout L = LayoutTestCard(W, H, Title);
  CardPainter Paint(Gop);

  for (uint32_t I = 0; I < 8; I++) {
    // Each width is the distance between two edges, so rounding leaves no gap: at 1366 columns the
    // first bar is 170 wide and the second 171, and the last ends exactly at W.
    Paint.Fill(L.BarLeft(I), 0, L.BarLeft(I + 1) - L.BarLeft(I), L.BarsBottom, kBarColours[I]);
  }

  const uint32_t GradientHeight = L.GradientBottom - L.BarsBottom;
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Gradient((size_t)W * GradientHeight);
  for (uint32_t Y = 0; Y < GradientHeight; Y++) {
    for (uint32_t X = 0; X < W; X++) {
      // The multiplication copies the grey into all three colours, 0x80 to 0x808080. Grey runs
      // from 0 in the first column to 255 in the last, and the width must be more than 1 for the
      // division.
      Gradient[(size_t)Y * W + X] = Pixel(L.GradientGrey(X) * 0x010101);
    }
  }
  Paint.Put(Gradient, 0, L.BarsBottom, W, GradientHeight);

  // The text goes kScrollLines below its place, then the band scrolls up by as much.
  const uint32_t BandHeight = H - L.GradientBottom;
  Paint.Fill(0, L.GradientBottom, W, BandHeight, kTextBackground);
  // A title wider than the screen is cut at the right; the layout puts it at column 0 in that
  // case.
  const uint32_t TextWidth = std::min<uint32_t>((uint32_t)Title.size() * GLYPH_WIDTH * kTextScale, W);
  const uint32_t TextHeight = GLYPH_HEIGHT * kTextScale;
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Text((size_t)TextWidth * TextHeight);
  for (uint32_t Y = 0; Y < TextHeight; Y++) {
    for (uint32_t X = 0; X < TextWidth; X++) {
      // Dividing by the scale repeats each glyph pixel in a 2 x 2 square: X 4 and 5 both read
      // glyph column 2.
      const uint32_t Column = X / kTextScale;
      const Glyph &G = GlyphFor(Title[Column / GLYPH_WIDTH]);
      const bool Ink = GlyphPixel(G, (int)(Column % GLYPH_WIDTH), (int)(Y / kTextScale));
      Text[(size_t)Y * TextWidth + X] = Pixel(Ink ? kTextColour : kTextBackground);
    }
  }
  Paint.Put(Text, L.TextX, L.TextY + kScrollLines, TextWidth, TextHeight);
  // Source and destination overlap. At a height of 480, rows 408 to 479 move to rows 400 to 471.
  Paint.Move(0, L.GradientBottom + kScrollLines, 0, L.GradientBottom, W, BandHeight - kScrollLines);
  // The scroll leaves the lowest rows with their old content, so they are cleared.
  Paint.Fill(0, H - kScrollLines, W, kScrollLines, kTextBackground);

  Paint.Fill(0, 0, W, 1, kBorderColour);
  Paint.Fill(0, H - 1, W, 1, kBorderColour);
  Paint.Fill(0, 0, 1, H, kBorderColour);
  Paint.Fill(W - 1, 0, 1, H, kBorderColour);
  return Paint.Status();
}

}  // namespace tav410tool
