/*
 * Moves pictures between files and the in-memory Picture: BMP is read only, PNG is both read and
 * written. Each function reports through its returned text, empty on success. ReadBmp leaves Out
 * untouched until its checks have passed, while ReadPng may leave it partly filled when libpng
 * fails midway. WritePng empties an existing file on opening it, so a failure after that can leave
 * an incomplete one.
 */
#include "FramePicture.h"

#include <png.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

namespace framepicture {
namespace {

// Reads Size bytes, at most 4, lowest byte first: 10 20 30 in hex gives 0x302010. The caller must
// have checked that they lie inside B.
uint32_t Le(const std::vector<uint8_t> &B, size_t Offset, size_t Size) {
  uint32_t V = 0;
  for (size_t I = 0; I < Size; I++) {
    V |= static_cast<uint32_t>(B[Offset + I]) << (8 * I);
  }
  return V;
}

struct FileCloser {
  void operator()(FILE *F) const { std::fclose(F); }
};

}  // namespace

std::string ReadBmp(const std::string &Path, Picture &Out) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    return "cannot read " + Path;
  }
  const std::vector<uint8_t> B((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (B.size() < 54 || B[0] != 'B' || B[1] != 'M') {
    return Path + ": not a BMP file";
  }
  const uint32_t PixelOffset = Le(B, 10, 4);
  const int32_t Width = static_cast<int32_t>(Le(B, 18, 4));
  const int32_t Height = static_cast<int32_t>(Le(B, 22, 4));
  const uint32_t Bits = Le(B, 28, 2);
  const uint32_t Compression = Le(B, 30, 4);
  if (Width <= 0 || Height == 0 || (Bits != 24 && Bits != 32) || Compression != 0) {
    return Path + ": only uncompressed 24- and 32-bit BMP files are read";
  }
  const bool TopDown = Height < 0;
  // A negative height marks rows stored from the top. It is widened before the sign change,
  // because the lowest 32-bit value has no positive counterpart.
  const uint32_t Rows = static_cast<uint32_t>(TopDown ? -static_cast<int64_t>(Height) : Height);
  // BMP rows are padded to a multiple of 4 bytes: 3 pixels at 24 bits take 9 bytes, stored as 12.
  const size_t Stride = ((static_cast<size_t>(Width) * Bits / 8) + 3) & ~static_cast<size_t>(3);
  if (PixelOffset + Stride * Rows > B.size()) {
    return Path + ": pixel data cut short";
  }
  Out.Width = static_cast<uint32_t>(Width);
  Out.Height = Rows;
  Out.Pixels.assign(static_cast<size_t>(Out.Width) * Rows, 0);
  for (uint32_t Y = 0; Y < Rows; Y++) {
    // Out runs from the top, so for a bottom-up file with 10 rows, row 0 is taken from stored row
    // 9.
    const size_t Row = PixelOffset + Stride * (TopDown ? Y : Rows - 1 - Y);
    for (uint32_t X = 0; X < Out.Width; X++) {
      const size_t P = Row + static_cast<size_t>(X) * (Bits / 8);
      // Blue, stored first, lands in the low byte, which gives 0x00RRGGBB directly. The fourth
      // byte of a 32-bit pixel is not read.
      Out.Pixels[static_cast<size_t>(Y) * Out.Width + X] = Le(B, P, 3);  // blue, green, red
    }
  }
  return {};
}

std::string WritePng(const std::string &Path, const Picture &In) {
  std::unique_ptr<FILE, FileCloser> File(std::fopen(Path.c_str(), "wb"));
  if (!File) {
    return "cannot write " + Path;
  }
  png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop Info = Png ? png_create_info_struct(Png) : nullptr;
  if (!Info) {
    png_destroy_write_struct(&Png, nullptr);
    return "libpng: out of memory";
  }
  std::vector<uint8_t> Row(static_cast<size_t>(In.Width) * 3);
  // On an error libpng jumps back here and setjmp returns non-zero. File and Row are created
  // before this point, so the return below still closes the one and frees the other.
  if (setjmp(png_jmpbuf(Png))) {
    png_destroy_write_struct(&Png, &Info);
    return "libpng failed writing " + Path;
  }
  png_init_io(Png, File.get());
  png_set_IHDR(Png, Info, In.Width, In.Height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(Png, Info);
  for (uint32_t Y = 0; Y < In.Height; Y++) {
    for (uint32_t X = 0; X < In.Width; X++) {
      const uint32_t P = In.At(X, Y);
      Row[X * 3 + 0] = static_cast<uint8_t>(P >> 16);
      Row[X * 3 + 1] = static_cast<uint8_t>(P >> 8);
      Row[X * 3 + 2] = static_cast<uint8_t>(P);
    }
    png_write_row(Png, Row.data());
  }
  png_write_end(Png, nullptr);
  png_destroy_write_struct(&Png, &Info);
  return {};
}

std::string ReadPng(const std::string &Path, Picture &Out) {
  std::unique_ptr<FILE, FileCloser> File(std::fopen(Path.c_str(), "rb"));
  if (!File) {
    return "cannot read " + Path;
  }
  png_structp Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop Info = Png ? png_create_info_struct(Png) : nullptr;
  if (!Info) {
    png_destroy_read_struct(&Png, nullptr, nullptr);
    return "libpng: out of memory";
  }
  if (setjmp(png_jmpbuf(Png))) {
    png_destroy_read_struct(&Png, &Info, nullptr);
    return "libpng failed reading " + Path;
  }
  png_init_io(Png, File.get());
  png_read_info(Png, Info);
  // Whatever the file holds, read it as 8-bit RGB.
  png_set_strip_16(Png);
  png_set_strip_alpha(Png);
  png_set_palette_to_rgb(Png);
  png_set_gray_to_rgb(Png);
  png_read_update_info(Png, Info);
  Out.Width = png_get_image_width(Png, Info);
  Out.Height = png_get_image_height(Png, Info);
  Out.Pixels.assign(static_cast<size_t>(Out.Width) * Out.Height, 0);
  // The row size is valid only after png_read_update_info, which takes the conversions above into
  // account.
  std::vector<uint8_t> Row(png_get_rowbytes(Png, Info));
  for (uint32_t Y = 0; Y < Out.Height; Y++) {
    png_read_row(Png, Row.data(), nullptr);
    for (uint32_t X = 0; X < Out.Width; X++) {
      Out.Pixels[static_cast<size_t>(Y) * Out.Width + X] = (static_cast<uint32_t>(Row[X * 3]) << 16) |
                                                           (static_cast<uint32_t>(Row[X * 3 + 1]) << 8) |
                                                           Row[X * 3 + 2];
    }
  }
  png_destroy_read_struct(&Png, &Info, nullptr);
  return {};
}

}  // namespace framepicture
