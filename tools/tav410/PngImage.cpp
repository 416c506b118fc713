/*
 * Converts between RgbImage and PNG files one row at a time through libpng. Both directions open
 * the file, create the libpng structs, and then set a jump point to which OnPngError returns with
 * the message stored in Reason. Every exit after that destroys the structs by hand, while the file
 * closes itself through its owner.
 */
#include "PngImage.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tav410tool {

namespace {

// unique_ptr does not call its deleter on a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(FILE *F) const { std::fclose(F); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// libpng reports errors by longjmp; its messages are kept for the caller.
void OnPngError(png_structp Png, png_const_charp Message) {
  // The error pointer is the Reason string given to libpng at creation. The message is copied
  // first because the jump does not come back here.
  auto *Reason = static_cast<std::string *>(png_get_error_ptr(Png));
  *Reason = Message;
  png_longjmp(Png, 1);
}
void OnPngWarning(png_structp, png_const_charp) {}

}  // namespace

std::string WritePng(const std::string &Path, const RgbImage &Image) {
  // The cast makes the product a size_t, so large dimensions do not wrap in 32 bits; At() below
  // relies on this size.
  if (Image.Width == 0 || Image.Height == 0 || Image.Pixels.size() != (size_t)Image.Width * Image.Height) {
    return "empty or inconsistent picture";
  }
  File Out(std::fopen(Path.c_str(), "wb"));
  if (!Out) {
    return std::strerror(errno);
  }
  std::string Reason;
  png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &Reason, OnPngError, OnPngWarning);
  png_infop Info = Png ? png_create_info_struct(Png) : nullptr;
  if (!Info) {
    png_destroy_write_struct(&Png, nullptr);
    return "out of memory";
  }
  // Built before setjmp, so a jump back skips no destructor and the buffer is freed on return.
  std::vector<png_byte> Row((size_t)Image.Width * 3);
  if (setjmp(png_jmpbuf(Png))) {
    png_destroy_write_struct(&Png, &Info);
    return Reason.empty() ? "PNG write failed" : Reason;
  }
  png_init_io(Png, Out.get());
  png_set_IHDR(Png, Info, Image.Width, Image.Height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(Png, Info);
  for (uint32_t Y = 0; Y < Image.Height; Y++) {
    for (uint32_t X = 0; X < Image.Width; X++) {
      const uint32_t P = Image.At(X, Y);
      // PNG wants red, green, blue in that order: 0x00112233 becomes the bytes 0x11, 0x22, 0x33.
      Row[X * 3 + 0] = (png_byte)(P >> 16);
      Row[X * 3 + 1] = (png_byte)(P >> 8);
      Row[X * 3 + 2] = (png_byte)P;
    }
    png_write_row(Png, Row.data());
  }
  png_write_end(Png, nullptr);
  png_destroy_write_struct(&Png, &Info);
  // Buffered bytes may fail only now, for instance on a full disk, and FileCloser drops the result
  // of fclose.
  if (std::fflush(Out.get()) != 0) {
    return std::strerror(errno);
  }
  return "";
}

std::string ReadPng(const std::string &Path, RgbImage &Image) {
  File In(std::fopen(Path.c_str(), "rb"));
  if (!In) {
    return std::strerror(errno);
  }
  std::string Reason;
  png_structp Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &Reason, OnPngError, OnPngWarning);
  png_infop Info = Png ? png_create_info_struct(Png) : nullptr;
  if (!Info) {
    png_destroy_read_struct(&Png, nullptr, nullptr);
    return "out of memory";
  }
  std::vector<png_byte> Row;
  if (setjmp(png_jmpbuf(Png))) {
    png_destroy_read_struct(&Png, &Info, nullptr);
    return Reason.empty() ? "PNG read failed" : Reason;
  }
  png_init_io(Png, In.get());
  png_read_info(Png, Info);
  // Whatever the file holds, deliver 8-bit RGB.
  png_set_expand(Png);
  png_set_strip_16(Png);
  png_set_strip_alpha(Png);
  png_set_gray_to_rgb(Png);
  // Has to follow the transformations above, so that png_get_rowbytes gives the size of a
  // converted row.
  png_read_update_info(Png, Info);
  Image.Width = png_get_image_width(Png, Info);
  Image.Height = png_get_image_height(Png, Info);
  // Image is changed before the rows are read, so its contents count only when the returned string
  // is empty.
  Image.Pixels.assign((size_t)Image.Width * Image.Height, 0);
  Row.resize(png_get_rowbytes(Png, Info));
  for (uint32_t Y = 0; Y < Image.Height; Y++) {
    png_read_row(Png, Row.data(), nullptr);
    for (uint32_t X = 0; X < Image.Width; X++) {
      Image.Pixels[(size_t)Y * Image.Width + X] =
          ((uint32_t)Row[X * 3] << 16) | ((uint32_t)Row[X * 3 + 1] << 8) | Row[X * 3 + 2];
    }
  }
  png_destroy_read_struct(&Png, &Info, nullptr);
  return "";
}

}  // namespace tav410tool
