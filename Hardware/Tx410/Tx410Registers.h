// The TX410's registers as constexpr structs, generated from Tx410RegisterList.h: for each
// BAR 1 register its Offset, for each HDMI core register (namespace hdmi) its Index, and for
// both the number of Entries; from the register's layout, each field as a Field<High, Low>
// and each named word as a constant. Only offsets, masks and values: no names reach the
// shipped image.
#pragma once

#include "Tx410Field.h"
#include "Tx410RegisterList.h"

namespace tx410 {

// Every BAR 1 register is one 32-bit word; an array's entries follow each other.
constexpr UINT64 BAR1_REGISTER_BYTES = 4;
constexpr UINT64 DC1_OFFSET = TX410_DC1_OFFSET;

#define TX410_DECLARE_FIELD(FieldName, High, Low) using FieldName = Field<High, Low>;
#define TX410_DECLARE_VALUE(ValueName, Word) static constexpr UINT32 ValueName = Word;
#define TX410_DECLARE_FIELDS(Layout, List)                                                   \
  struct Layout##_FIELDS {                                                                   \
    List(TX410_DECLARE_FIELD, TX410_DECLARE_FIELD, TX410_DECLARE_FIELD, TX410_DECLARE_VALUE) \
  };
#define TX410_DECLARE_BAR1_FIELDS(Layout) TX410_DECLARE_FIELDS(Layout, TX410_##Layout##_FIELDS)
#define TX410_DECLARE_HDMI_FIELDS(Layout) TX410_DECLARE_FIELDS(Layout, TX410_HDMI_##Layout##_FIELDS)
#define TX410_DECLARE_BAR1_REGISTER(RegisterName, RegisterOffset, RegisterEntries, Layout) \
  struct RegisterName : Layout##_FIELDS {                                                  \
    static constexpr UINT64 Offset = RegisterOffset;                                       \
    static constexpr UINT32 Entries = RegisterEntries;                                     \
  };
#define TX410_DECLARE_HDMI_REGISTER(RegisterName, RegisterIndex, RegisterEntries, Layout) \
  struct RegisterName : Layout##_FIELDS {                                                 \
    static constexpr UINT8 Index = RegisterIndex;                                         \
    static constexpr UINT32 Entries = RegisterEntries;                                    \
  };

// Each layout's fields (DC_CONTROL_FIELDS, shared by both channels), then the registers.
TX410_BAR1_LAYOUTS(TX410_DECLARE_BAR1_FIELDS)
TX410_BAR1_REGISTERS(TX410_DECLARE_BAR1_REGISTER)

namespace hdmi {
TX410_HDMI_LAYOUTS(TX410_DECLARE_HDMI_FIELDS)
TX410_HDMI_REGISTERS(TX410_DECLARE_HDMI_REGISTER)
}  // namespace hdmi

#undef TX410_DECLARE_HDMI_REGISTER
#undef TX410_DECLARE_BAR1_REGISTER
#undef TX410_DECLARE_HDMI_FIELDS
#undef TX410_DECLARE_BAR1_FIELDS
#undef TX410_DECLARE_FIELDS
#undef TX410_DECLARE_VALUE
#undef TX410_DECLARE_FIELD

// The places the rest of the tree has relied on since the chip was first described.
static_assert(DC1_CONTROL::Offset == DC0_CONTROL::Offset + DC1_OFFSET &&
                  REG_088030::Offset == REG_080030::Offset + DC1_OFFSET &&
                  REG_088040::Offset == REG_080040::Offset + DC1_OFFSET &&
                  REG_088080::Offset == REG_080080::Offset + DC1_OFFSET,
              "channel 1's twins lie 0x8000 above channel 0's registers");
static_assert(VSYNC_STATUS::PollWord == (VSYNC_STATUS::Bit0::Mask | VSYNC_STATUS::Bits19To2::Mask),
              "the poll word is bits 0 and 2 to 19");
static_assert(HDMI_CONTROL::StrobePair::Mask == (HDMI_CONTROL::Strobe2::Mask | HDMI_CONTROL::Strobe3::Mask),
              "the strobe pair is bits 2 and 3");
static_assert(HDMI_PORT::WriteStrobe::Mask == 0x00010000 && HDMI_PORT::ReadStrobe::Mask == 0x00020000,
              "the port's strobes");
static_assert(hdmi::INFOFRAME_BYTE::Index + hdmi::INFOFRAME_BYTE::Entries - 1 == 0x70,
              "the InfoFrame block runs from 0x60 to 0x70");

}  // namespace tx410
