// The TX410's programming model: every BAR 1 register and every field the driver touches,
// named once with its offset and bit range. The device model and the tools read the same
// names, so a trace and the code that produced it speak one language.
#pragma once

#include "Uefi/UefiBaseType.h"

namespace tav410 {

// Bits High..Low of a 32-bit register word.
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
template <unsigned Bit>
using Flag = Field<Bit, Bit>;

// Control registers used by more than one part of the driver.
struct ENABLE_CONTROL {
  static constexpr UINT64 Offset = 0x000068;
  using VsyncWaitEnable = Flag<1>;  // the vertical-sync wait polls only while it is set
  using Bit2 = Flag<2>;
  using Bit13 = Flag<13>;
};
struct PLL_CONTROL {
  static constexpr UINT64 Offset = 0x000078;
  using AlwaysOne = Flag<27>;
  using MultiplierBand = Field<26, 25>;
  using PostDivider = Field<24, 22>;
  using Multiplier = Field<21, 16>;
  using Fraction = Field<15, 1>;
};
struct VSYNC_STATUS {
  static constexpr UINT64 Offset = 0x01003C;
  using Flag3 = Flag<3>;
};
// Display channel control; channel 1's registers lie 0x8000 above channel 0's.
struct DC_CONTROL_FIELDS {
  using PixelFormat = Field<1, 0>;  // 0: 8 bpp, 1: 16 bpp, 2: 32 bpp
  using Bit2 = Flag<2>;
  using Bit8 = Flag<8>;
  using VsyncStatus = Flag<11>;  // follows the vertical sync while the channel runs
  using HsyncPolarity = Flag<12>;
  using VsyncPolarity = Flag<13>;
  using PixelClockPolarity = Flag<14>;
  using Bit18 = Flag<18>;
  using PowerRamp = Field<27, 24>;
};
constexpr UINT64 DC1_OFFSET = 0x8000;
struct DC0_CONTROL : DC_CONTROL_FIELDS {
  static constexpr UINT64 Offset = 0x080000;
};
struct DC1_CONTROL : DC_CONTROL_FIELDS {
  static constexpr UINT64 Offset = 0x088000;
};
struct DC0_STRIDE {
  static constexpr UINT64 Offset = 0x080008;
  using StrideHigh = Field<29, 16>;
  using StrideLow = Field<13, 0>;
};
struct DC0_HTOTAL {
  static constexpr UINT64 Offset = 0x08000C;
  using TotalMinusOne = Field<28, 16>;
  using ActiveMinusOne = Field<11, 0>;
};
struct DC0_HSYNC {
  static constexpr UINT64 Offset = 0x080010;
  using Width = Field<25, 16>;
  using StartMinusOne = Field<12, 0>;
};
struct DC0_VTOTAL {
  static constexpr UINT64 Offset = 0x080014;
  using TotalMinusOne = Field<27, 16>;
  using ActiveMinusOne = Field<11, 0>;
};
struct DC0_VSYNC {
  static constexpr UINT64 Offset = 0x080018;
  using Width = Field<21, 16>;
  using StartMinusOne = Field<11, 0>;
};
struct DC0_PALETTE {
  static constexpr UINT64 Offset = 0x080C00;
  static constexpr UINT32 Entries = 256;
};
struct HDMI_PORT {
  static constexpr UINT64 Offset = 0x0800C0;
  using Index = Field<7, 0>;
  using Data = Field<15, 8>;
  using WriteStrobe = Flag<16>;
  using ReadStrobe = Flag<17>;
};
struct HDMI_CONTROL {
  static constexpr UINT64 Offset = 0x0800C4;
  using Value = Field<7, 0>;
};

}  // namespace tav410
