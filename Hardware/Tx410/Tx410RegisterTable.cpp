/*
 * Expands the register lists into constant tables and searches them by place. Each list yields an
 * array per layout first, then a register array whose entries point into those. Both lookups share
 * one linear search and differ only in table and stride. The pointers they return refer to static
 * data, so callers never free them.
 */
#include "Tx410RegisterTable.h"

#include <cstring>

#include "Tx410RegisterList.h"

namespace tx410 {

namespace {

#define TX410_FIELD_INFO(Name, High, Low) {#Name, High, Low, FieldKind::Number},
#define TX410_BITS_INFO(Name, High, Low) {#Name, High, Low, FieldKind::Bits},
#define TX410_VIEW_INFO(Name, High, Low) {#Name, High, Low, FieldKind::View},
#define TX410_VALUE_INFO(Name, Word) {#Name, Word},
// Each field list is expanded twice, once for fields and once for values; this drops the entries
// that belong to the other pass.
#define TX410_SKIP_INFO(...)

// Per layout one array of fields and one of values, each closed by an empty entry so that a
// layout without any still has an array.
#define TX410_LAYOUT_ARRAYS(Layout, List)                                                            \
  constexpr FieldInfo Layout##Fields[] = {                                                           \
      List(TX410_FIELD_INFO, TX410_BITS_INFO, TX410_VIEW_INFO, TX410_SKIP_INFO){nullptr, 0, 0, {}}}; \
  constexpr NamedValue Layout##Values[] = {                                                          \
      List(TX410_SKIP_INFO, TX410_SKIP_INFO, TX410_SKIP_INFO, TX410_VALUE_INFO){nullptr, 0}};
#define TX410_BAR1_LAYOUT_ARRAYS(Layout) TX410_LAYOUT_ARRAYS(Layout, TX410_##Layout##_FIELDS)
#define TX410_HDMI_LAYOUT_ARRAYS(Layout) TX410_LAYOUT_ARRAYS(Layout, TX410_HDMI_##Layout##_FIELDS)

// The - 1 leaves the closing empty entry out of the count, so layout NONE gets 0 fields and 0
// values.
#define TX410_REGISTER_INFO(Name, Place, Entries, Layout)          \
  {#Name,          #Layout,                                        \
   Place,          Entries,                                        \
   Layout##Fields, sizeof(Layout##Fields) / sizeof(FieldInfo) - 1, \
   Layout##Values, sizeof(Layout##Values) / sizeof(NamedValue) - 1},

namespace bar1 {
// The layout arrays must precede Registers, which takes their addresses and sizes.
TX410_BAR1_LAYOUTS(TX410_BAR1_LAYOUT_ARRAYS)
constexpr RegisterInfo Registers[] = {TX410_BAR1_REGISTERS(TX410_REGISTER_INFO)};
}  // namespace bar1

namespace hdmi {
TX410_HDMI_LAYOUTS(TX410_HDMI_LAYOUT_ARRAYS)
constexpr RegisterInfo Registers[] = {TX410_HDMI_REGISTERS(TX410_REGISTER_INFO)};
}  // namespace hdmi

constexpr uint64_t BAR1_REGISTER_BYTES = 4;

// With stride 4, 0x080C08 gives DC0_PALETTE entry 2, while the unaligned 0x6A matches nothing. On
// a miss Entry is left unwritten.
const RegisterInfo *Find(RegisterTable Table, uint64_t Place, uint64_t Stride, uint32_t *Entry) {
  for (const RegisterInfo &Register : Table) {
    // Testing the order first keeps the unsigned subtraction from wrapping.
    if (Place < Register.Place || (Place - Register.Place) % Stride != 0) {
      continue;
    }
    const uint64_t At = (Place - Register.Place) / Stride;
    // 0x6C is one stride past ENABLE_CONTROL, which has 1 entry, so the search moves on to
    // PLL_25MHZ.
    if (At < Register.Entries) {
      if (Entry != nullptr) {
        *Entry = (uint32_t)At;
      }
      return &Register;
    }
  }
  return nullptr;
}

}  // namespace

RegisterTable Bar1Registers() {
  return {bar1::Registers, sizeof(bar1::Registers) / sizeof(bar1::Registers[0])};
}

RegisterTable HdmiRegisters() {
  return {hdmi::Registers, sizeof(hdmi::Registers) / sizeof(hdmi::Registers[0])};
}

const RegisterInfo *FindBar1Register(uint64_t Offset, uint32_t *Entry) {
  return Find(Bar1Registers(), Offset, BAR1_REGISTER_BYTES, Entry);
}

const RegisterInfo *FindHdmiRegister(uint8_t Index, uint32_t *Entry) {
  return Find(HdmiRegisters(), Index, 1, Entry);
}

// Compares the layout names as text: DC0_CONTROL and DC1_CONTROL both carry DC_CONTROL.
bool SameLayout(const RegisterInfo &A, const RegisterInfo &B) {
  return std::strcmp(A.Layout, B.Layout) == 0;
}

}  // namespace tx410
