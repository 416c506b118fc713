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
  using Bit0 = Flag<0>;
  using Flag3 = Flag<3>;  // set by the chip; written 1 to acknowledge
  using Bits19To2 = Field<19, 2>;
};

// Clock and bring-up registers used by one operation each.
struct REG_000088 {
  static constexpr UINT64 Offset = 0x000088;
  static constexpr UINT32 ModeSetValue = 0x00000006;
};
// Two further synthesizer words, in the PLL_CONTROL layout, set once at bring-up.
struct REG_00006C {
  static constexpr UINT64 Offset = 0x00006C;
};
struct REG_000070 {
  static constexpr UINT64 Offset = 0x000070;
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
  using Bits21To20 = Field<21, 20>;
  using PowerRamp = Field<27, 24>;  // stepped one bit per vertical sync
  using Bit28 = Flag<28>;
  using Bit29 = Flag<29>;
  using Bits31To30 = Field<31, 30>;  // set while the channel is switched off
};
constexpr UINT64 DC1_OFFSET = 0x8000;
struct DC0_CONTROL : DC_CONTROL_FIELDS {
  static constexpr UINT64 Offset = 0x080000;
};
struct DC1_CONTROL : DC_CONTROL_FIELDS {
  static constexpr UINT64 Offset = 0x088000;
};
struct REG_080004 {
  static constexpr UINT64 Offset = 0x080004;
  static constexpr UINT32 ModeSetValue = 0x80000000;
};
// Channel registers cleared at bring-up; channel 1's twins get channel 0's values.
struct REG_080030_FIELDS {
  using Bits31To30 = Field<31, 30>;
};
struct REG_080030 : REG_080030_FIELDS {
  static constexpr UINT64 Offset = 0x080030;
};
struct REG_088030 : REG_080030_FIELDS {
  static constexpr UINT64 Offset = REG_080030::Offset + DC1_OFFSET;
};
struct REG_080040_FIELDS {
  using Bit2 = Flag<2>;
  using Bits15To14 = Field<15, 14>;
};
struct REG_080040 : REG_080040_FIELDS {
  static constexpr UINT64 Offset = 0x080040;
};
struct REG_088040 : REG_080040_FIELDS {
  static constexpr UINT64 Offset = REG_080040::Offset + DC1_OFFSET;
};
struct REG_080080_FIELDS {
  using Bit2 = Flag<2>;
};
struct REG_080080 : REG_080080_FIELDS {
  static constexpr UINT64 Offset = 0x080080;
};
struct REG_088080 : REG_080080_FIELDS {
  static constexpr UINT64 Offset = REG_080080::Offset + DC1_OFFSET;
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
  static constexpr UINT64 EntrySize = 4;
  using Red = Field<23, 16>;
  using Green = Field<15, 8>;
  using Blue = Field<7, 0>;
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
  using Bit0 = Flag<0>;
  using Strobe2 = Flag<2>;  // the strobe pair: raised with a value, then dropped,
  using Strobe3 = Flag<3>;  // bit 2 before bit 3 where they are dropped one by one
  using StrobePair = Field<3, 2>;
  // The control values: the shadow starts at the first, the driver's sequences establish the others.
  static constexpr UINT8 InitialValue = 0x11;
  static constexpr UINT8 Mode21 = 0x21;
  static constexpr UINT8 Mode41 = 0x41;
  static constexpr UINT8 Mode81 = 0x81;
};

}  // namespace tav410
