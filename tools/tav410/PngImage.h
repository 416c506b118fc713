// Writing and reading 8-bit RGB PNG files (libpng), for pictures of 0x00RRGGBB pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tav410tool {

struct RgbImage {
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::vector<uint32_t> Pixels;  // 0x00RRGGBB, row after row

  uint32_t At(uint32_t X, uint32_t Y) const { return Pixels[(size_t)Y * Width + X]; }
};

// Empty on success, else the reason.
std::string WritePng(const std::string &Path, const RgbImage &Image);
std::string ReadPng(const std::string &Path, RgbImage &Image);

}  // namespace tav410tool
