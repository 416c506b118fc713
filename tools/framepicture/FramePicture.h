// Pictures of a frame: the 32-bit BMP files the firmware probe writes, and PNG files for people.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace framepicture {

// Pixels row after row from the top, each 0x00RRGGBB.
struct Picture {
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::vector<uint32_t> Pixels;
  uint32_t At(uint32_t X, uint32_t Y) const { return Pixels[static_cast<size_t>(Y) * Width + X]; }
};

// Reads an uncompressed 24- or 32-bit BMP, top-down or bottom-up. Empty string on success.
std::string ReadBmp(const std::string &Path, Picture &Out);
std::string WritePng(const std::string &Path, const Picture &In);
std::string ReadPng(const std::string &Path, Picture &Out);

}  // namespace framepicture
