// Reads a fuzzer's input as a stream of little-endian values; past the end every value is 0,
// so any input decodes to some sequence of calls.
#pragma once

#include <cstddef>
#include <cstdint>

class FuzzInput {
 public:
  FuzzInput(const uint8_t *Data, size_t Size) : Data_(Data), Size_(Size) {}

  bool Empty() const { return Position_ >= Size_; }
  uint8_t Byte() { return Position_ < Size_ ? Data_[Position_++] : 0; }
  uint16_t U16() { return (uint16_t)(Byte() | (uint16_t)Byte() << 8); }
  uint32_t U32() { return (uint32_t)U16() | (uint32_t)U16() << 16; }
  uint64_t U64() { return (uint64_t)U32() | (uint64_t)U32() << 32; }

 private:
  const uint8_t *Data_;
  size_t Size_;
  size_t Position_ = 0;
};
