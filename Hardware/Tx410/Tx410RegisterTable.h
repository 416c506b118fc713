// The names of the TX410's registers and fields, for host tools only: a table generated from
// Tx410RegisterList.h, the same list the constexpr register structs come from. The shipped
// image never links it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tx410 {

enum class FieldKind : uint8_t {
  Number,  // a count or a size, or where one bit wide a flag
  Bits,    // a bit pattern or a code
  View,    // bits that other fields of the register already name
};

struct FieldInfo {
  const char *Name;
  uint8_t High;
  uint8_t Low;
  FieldKind Kind;
};

struct NamedValue {
  const char *Name;
  uint32_t Word;
};

struct RegisterInfo {
  const char *Name;
  const char *Layout;  // registers of one layout have the same fields
  uint64_t Place;      // byte offset in BAR 1, or the HDMI core index
  uint32_t Entries;    // consecutive registers of this layout (1: a single register)
  const FieldInfo *Fields;
  size_t FieldCount;
  const NamedValue *Values;
  size_t ValueCount;
};

struct RegisterTable {
  const RegisterInfo *Registers;
  size_t Count;
  const RegisterInfo *begin() const { return Registers; }
  const RegisterInfo *end() const { return Registers + Count; }
};

// In the order of the list: by offset, by index.
RegisterTable Bar1Registers();
RegisterTable HdmiRegisters();

// The register a BAR 1 access at Offset reaches, or nullptr; inside an array register, Entry
// (when given) receives the entry's number.
const RegisterInfo *FindBar1Register(uint64_t Offset, uint32_t *Entry = nullptr);
// The HDMI core register at Index, or nullptr; Entry as above.
const RegisterInfo *FindHdmiRegister(uint8_t Index, uint32_t *Entry = nullptr);

// Do two registers share one layout (the same fields)?
bool SameLayout(const RegisterInfo &A, const RegisterInfo &B);

}  // namespace tx410
