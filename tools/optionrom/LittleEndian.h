// Little-endian fields of byte buffers, as PE images and expansion ROMs store them. The
// caller checks that Offset and the field's size lie inside Bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace optionrom {

inline uint16_t Get16(const std::vector<uint8_t> &Bytes, size_t Offset) {
  return static_cast<uint16_t>(Bytes[Offset] | (Bytes[Offset + 1] << 8));
}

inline uint32_t Get32(const std::vector<uint8_t> &Bytes, size_t Offset) {
  return static_cast<uint32_t>(Get16(Bytes, Offset)) |
         (static_cast<uint32_t>(Get16(Bytes, Offset + 2)) << 16);
}

inline void Put16(std::vector<uint8_t> &Bytes, size_t Offset, uint16_t Value) {
  Bytes[Offset] = static_cast<uint8_t>(Value);
  Bytes[Offset + 1] = static_cast<uint8_t>(Value >> 8);
}

inline void Put32(std::vector<uint8_t> &Bytes, size_t Offset, uint32_t Value) {
  Put16(Bytes, Offset, static_cast<uint16_t>(Value));
  Put16(Bytes, Offset + 2, static_cast<uint16_t>(Value >> 16));
}

}  // namespace optionrom
