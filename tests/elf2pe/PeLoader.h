// What a firmware loader does with a PE32+ image, done on the host: read its headers and
// section table, lay its sections out at their relative addresses, and apply its base
// relocations for a chosen base. Written from the PE format, independent of the converter.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace petest {

inline uint64_t Get(const std::vector<uint8_t> &Bytes, size_t Offset, size_t Size) {
  uint64_t Value = 0;
  for (size_t I = 0; I < Size; I++) Value |= (uint64_t)Bytes.at(Offset + I) << (8 * I);
  return Value;
}

inline void Put64(std::vector<uint8_t> &Bytes, size_t Offset, uint64_t Value) {
  for (size_t I = 0; I < 8; I++) Bytes.at(Offset + I) = (uint8_t)(Value >> (8 * I));
}

struct Section {
  std::string Name;
  uint32_t VirtualAddress, VirtualSize, RawOffset, RawSize, Characteristics;
  bool Executable() const { return Characteristics & 0x20000000; }
  bool Writable() const { return Characteristics & 0x80000000; }
};

struct Relocation {
  uint32_t Rva;
  unsigned Type;  // 10 DIR64; 0 pads a block
};

struct Image {
  uint16_t Machine = 0, Subsystem = 0, Characteristics = 0;
  uint32_t Entry = 0, SectionAlignment = 0, FileAlignment = 0, SizeOfImage = 0, SizeOfHeaders = 0;
  uint64_t ImageBase = 0;
  uint32_t ImportSize = 0, RelocationRva = 0, RelocationSize = 0;
  std::vector<Section> Sections;
  std::vector<Relocation> Relocations;
  std::string Error;  // why the file is not a PE32+ image that can be read
};

inline Image ReadImage(const std::vector<uint8_t> &File) {
  Image I;
  if (File.size() < 0x40 || File[0] != 'M' || File[1] != 'Z') return I.Error = "no MZ header", I;
  const size_t Pe = Get(File, 0x3C, 4), Opt = Pe + 24;
  if (Opt + 240 > File.size() || Get(File, Pe, 4) != 0x4550) return I.Error = "no PE header", I;
  if (Get(File, Opt, 2) != 0x20B) return I.Error = "not PE32+", I;
  I.Machine = (uint16_t)Get(File, Pe + 4, 2);
  I.Characteristics = (uint16_t)Get(File, Pe + 22, 2);
  const unsigned Count = (unsigned)Get(File, Pe + 6, 2);
  const size_t Table = Opt + Get(File, Pe + 20, 2);
  I.Entry = (uint32_t)Get(File, Opt + 16, 4);
  I.ImageBase = Get(File, Opt + 24, 8);
  I.SectionAlignment = (uint32_t)Get(File, Opt + 32, 4);
  I.FileAlignment = (uint32_t)Get(File, Opt + 36, 4);
  I.SizeOfImage = (uint32_t)Get(File, Opt + 56, 4);
  I.SizeOfHeaders = (uint32_t)Get(File, Opt + 60, 4);
  I.Subsystem = (uint16_t)Get(File, Opt + 68, 2);
  I.ImportSize = (uint32_t)Get(File, Opt + 112 + 1 * 8 + 4, 4);
  I.RelocationRva = (uint32_t)Get(File, Opt + 112 + 5 * 8, 4);
  I.RelocationSize = (uint32_t)Get(File, Opt + 112 + 5 * 8 + 4, 4);
  if (Table + Count * 40 > File.size()) return I.Error = "section table outside the file", I;
  for (unsigned N = 0; N < Count; N++) {
    const size_t H = Table + N * 40;
    Section S;
    S.Name = std::string((const char *)File.data() + H, strnlen((const char *)File.data() + H, 8));
    S.VirtualSize = (uint32_t)Get(File, H + 8, 4);
    S.VirtualAddress = (uint32_t)Get(File, H + 12, 4);
    S.RawSize = (uint32_t)Get(File, H + 16, 4);
    S.RawOffset = (uint32_t)Get(File, H + 20, 4);
    S.Characteristics = (uint32_t)Get(File, H + 36, 4);
    if ((uint64_t)S.RawOffset + S.RawSize > File.size()) return I.Error = "section " + S.Name + " cut off", I;
    if ((uint64_t)S.VirtualAddress + S.VirtualSize > I.SizeOfImage)
      return I.Error = S.Name + " past the image", I;
    I.Sections.push_back(S);
  }
  // The relocation directory, read from the image as laid out.
  std::vector<uint8_t> Memory(I.SizeOfImage, 0);
  for (const Section &S : I.Sections) {
    const uint32_t Copied = std::min(S.RawSize, S.VirtualSize);
    std::memcpy(Memory.data() + S.VirtualAddress, File.data() + S.RawOffset, Copied);
  }
  if ((uint64_t)I.RelocationRva + I.RelocationSize > Memory.size())
    return I.Error = "relocations past the image", I;
  for (uint32_t At = I.RelocationRva; At + 8 <= I.RelocationRva + I.RelocationSize;) {
    const uint32_t Page = (uint32_t)Get(Memory, At, 4), Size = (uint32_t)Get(Memory, At + 4, 4);
    if (Size < 8 || At + Size > I.RelocationRva + I.RelocationSize)
      return I.Error = "bad relocation block", I;
    for (uint32_t E = At + 8; E + 2 <= At + Size; E += 2) {
      const unsigned Entry = (unsigned)Get(Memory, E, 2);
      I.Relocations.push_back({Page + (Entry & 0xFFF), Entry >> 12});
    }
    At += Size;
  }
  return I;
}

// The image laid out at Base: each section's file bytes at Base + its address (the rest zero),
// each DIR64 place moved by Base - ImageBase. Index 0 is the byte at Base.
inline std::vector<uint8_t> Load(const std::vector<uint8_t> &File, const Image &I, uint64_t Base) {
  std::vector<uint8_t> Memory(I.SizeOfImage, 0);
  std::memcpy(Memory.data(), File.data(), std::min<size_t>({I.SizeOfHeaders, File.size(), Memory.size()}));
  for (const Section &S : I.Sections) {
    std::memcpy(Memory.data() + S.VirtualAddress, File.data() + S.RawOffset,
                std::min(S.RawSize, S.VirtualSize));
  }
  for (const Relocation &R : I.Relocations) {
    if (R.Type == 10) Put64(Memory, R.Rva, Get(Memory, R.Rva, 8) + (Base - I.ImageBase));
  }
  return Memory;
}

// The section that holds Rva, or nullptr.
inline const Section *SectionAt(const Image &I, uint64_t Rva) {
  for (const Section &S : I.Sections) {
    if (Rva >= S.VirtualAddress && Rva < (uint64_t)S.VirtualAddress + S.VirtualSize) return &S;
  }
  return nullptr;
}

}  // namespace petest
