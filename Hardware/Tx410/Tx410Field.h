// A field of a register word: the bits High..Low, with the masks and the placing and taking
// of a value. Register words are 32 bits wide in BAR 1 and 8 bits wide in the HDMI core.
#pragma once

#include "Uefi/UefiBaseType.h"

namespace tx410 {

template <unsigned High, unsigned Low>
struct Field {
  static_assert(High >= Low && High < 32, "field inside a 32-bit word");
  static constexpr unsigned Width = High - Low + 1;
  static constexpr UINT32 ValueMask = (Width == 32) ? 0xFFFFFFFFu : ((1u << Width) - 1u);
  static constexpr UINT32 Mask = ValueMask << Low;
  // Value placed in the field, upper bits beyond its width dropped.
  static constexpr UINT32 Put(UINT32 Value) { return (Value & ValueMask) << Low; }
  static constexpr UINT32 Get(UINT32 Word) { return (Word >> Low) & ValueMask; }
};

}  // namespace tx410
