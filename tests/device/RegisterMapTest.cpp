// The register map's table: every field inside its register's word, no two fields (but views)
// on one bit, registers in order without overlap, and the lookups by place.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Tx410RegisterTable.h"

namespace {

using tx410::FieldKind;
using tx410::RegisterInfo;
using tx410::RegisterTable;

// Walks the table once, carrying NextFree, the first place behind the register before. One
// comparison against it catches both an overlap and a register listed out of order. PlaceStride is
// the distance between neighbouring words, so a register must start on a multiple of it.
void ExpectWellFormed(RegisterTable Table, unsigned WordBits, uint64_t PlaceStride) {
  std::set<std::string> Names;
  uint64_t NextFree = 0;
  for (const RegisterInfo &R : Table) {
    EXPECT_TRUE(Names.insert(R.Name).second) << R.Name << " named twice";
    EXPECT_GE(R.Place, NextFree) << R.Name << " overlaps the register before it";
    EXPECT_EQ(R.Place % PlaceStride, 0u) << R.Name;
    EXPECT_GE(R.Entries, 1u) << R.Name;
    // An array register takes one stride per entry: DC0_PALETTE at 0x080C00 with 256 entries of 4
    // bytes ends at 0x081000.
    NextFree = R.Place + PlaceStride * R.Entries;
    uint64_t Taken = 0;
    for (size_t I = 0; I < R.FieldCount; I++) {
      const tx410::FieldInfo &F = R.Fields[I];
      EXPECT_TRUE(F.Low <= F.High && F.High < WordBits) << R.Name << "." << F.Name;
      // A view may lie over other fields, so its bits are neither tested nor added to Taken. Its
      // range was still checked above.
      if (F.Kind == FieldKind::View) continue;
      // Shifting 2 instead of 1 keeps the High bit inside the mask: Low 4 and High 7 give 0xFF &
      // ~0x0F = 0xF0.
      const uint64_t Bits = ((2ull << F.High) - 1) & ~((1ull << F.Low) - 1);
      EXPECT_EQ(Taken & Bits, 0u) << R.Name << "." << F.Name << " shares bits with another field";
      Taken |= Bits;
    }
  }
}

TEST(RegisterMap, FieldsFitTheirWordAndRegistersDoNotOverlap) {
  ExpectWellFormed(tx410::Bar1Registers(), 32, 4);
  ExpectWellFormed(tx410::HdmiRegisters(), 8, 1);
}

TEST(RegisterMap, LookupByPlaceFindsTheRegisterAndTheEntry) {
  struct Case {
    bool Hdmi;
    uint64_t Place;
    const char *Name;  // nullptr: no register there
    uint32_t Entry;
  };
  const Case Cases[] = {
      {false, 0x000068, "ENABLE_CONTROL", 0},
      {false, 0x080C00, "DC0_PALETTE", 0},
      {false, 0x080C14, "DC0_PALETTE", 5},
      {false, 0x080FFC, "DC0_PALETTE", 255},
      {false, 0x081000, nullptr, 0},
      {false, 0x080C02, nullptr, 0},
      {false, 0x088000, "DC1_CONTROL", 0},
      {false, 0x0000F0, nullptr, 0},
      {true, 0x31, "HTOTAL_LOW", 0},
      {true, 0x60, "INFOFRAME_BYTE", 0},
      {true, 0x70, "INFOFRAME_BYTE", 16},
      {true, 0x71, nullptr, 0},
      {true, 0x3C, nullptr, 0},
  };
  for (const Case &C : Cases) {
    // 99 is no expected entry, so a lookup that finds the register but leaves Entry unset fails,
    // even where entry 0 is expected.
    uint32_t Entry = 99;
    const RegisterInfo *R =
        C.Hdmi ? tx410::FindHdmiRegister((uint8_t)C.Place, &Entry) : tx410::FindBar1Register(C.Place, &Entry);
    if (C.Name == nullptr) {
      EXPECT_EQ(R, nullptr) << std::hex << C.Place;
      continue;
    }
    ASSERT_NE(R, nullptr) << std::hex << C.Place;
    EXPECT_STREQ(R->Name, C.Name);
    EXPECT_EQ(Entry, C.Entry) << C.Name;
  }
}

TEST(RegisterMap, TwinsAndSynthesizerWordsShareTheirLayout) {
  // The result is dereferenced without a null check, so each offset used here must be the place of
  // a register in the table.
  auto At = [](uint64_t Offset) { return *tx410::FindBar1Register(Offset); };
  EXPECT_TRUE(tx410::SameLayout(At(0x080000), At(0x088000)));  // DC0_CONTROL, DC1_CONTROL
  EXPECT_TRUE(tx410::SameLayout(At(0x080040), At(0x088040)));
  EXPECT_TRUE(tx410::SameLayout(At(0x000078), At(0x00006C)));  // PLL_CONTROL, the bring-up words
  EXPECT_FALSE(tx410::SameLayout(At(0x000078), At(0x080000)));
}

}  // namespace
