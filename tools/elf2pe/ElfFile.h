// What the converter reads of an ELF64 little-endian file: its header, its sections by name,
// and the entries of its relocation, dynamic and symbol tables. Every offset and size is
// checked against the file before anything is read through it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace elf2pe {

struct ElfSection {
  std::string Name;
  uint32_t Type = 0;
  uint64_t Flags = 0;
  uint64_t Address = 0;
  uint64_t Offset = 0;
  uint64_t Size = 0;
  uint32_t Link = 0;
  uint32_t Info = 0;
  uint64_t EntrySize = 0;
};

struct ElfFile {
  uint16_t Type = 0;     // ET_DYN for a position-independent image
  uint16_t Machine = 0;  // EM_RISCV, ...
  uint32_t Flags = 0;    // e_flags: the processor's ABI bits
  uint64_t Entry = 0;
  std::vector<ElfSection> Sections;
};

// Reads Bytes as an ELF64 little-endian file. Empty on success, else why it is not one.
std::string ReadElfFile(const std::vector<uint8_t> &Bytes, ElfFile &File);

// The bytes of a section (none for SHT_NOBITS); ReadElfFile has checked they lie in Bytes.
const uint8_t *SectionBytes(const std::vector<uint8_t> &Bytes, const ElfSection &Section);

// The NUL-terminated string at Offset of the string table that section Index is; "" when
// there is none.
std::string StringAt(const std::vector<uint8_t> &Bytes, const ElfFile &File, uint32_t Index, uint64_t Offset);

}  // namespace elf2pe
