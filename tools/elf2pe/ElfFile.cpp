/*
 * Takes an ELF image held in memory apart into header fields and named sections. ReadElfFile
 * checks the section ranges once; SectionBytes and StringAt then work on its result without
 * repeating that, so they need the same Bytes.
 */
#include "ElfFile.h"

#include <elf.h>

#include <cstring>

namespace elf2pe {

std::string ReadElfFile(const std::vector<uint8_t> &Bytes, ElfFile &File) {
  File = {};
  Elf64_Ehdr Header;
  if (Bytes.size() < sizeof(Header) || std::memcmp(Bytes.data(), ELFMAG, SELFMAG) != 0) {
    return "not an ELF file";
  }
  std::memcpy(&Header, Bytes.data(), sizeof(Header));
  if (Header.e_ident[EI_CLASS] != ELFCLASS64 || Header.e_ident[EI_DATA] != ELFDATA2LSB) {
    return "not a 64-bit little-endian ELF file";
  }
  File.Type = Header.e_type;
  File.Machine = Header.e_machine;
  File.Flags = Header.e_flags;
  File.Entry = Header.e_entry;
  // Dividing the bytes left after e_shoff gives the number of whole headers that fit there.
  if (Header.e_shentsize != sizeof(Elf64_Shdr) || Header.e_shnum == 0 || Header.e_shoff > Bytes.size() ||
      (Bytes.size() - Header.e_shoff) / sizeof(Elf64_Shdr) < Header.e_shnum) {
    return "no section table inside the file";
  }
  std::vector<Elf64_Shdr> Headers(Header.e_shnum);
  std::memcpy(Headers.data(), Bytes.data() + Header.e_shoff, Headers.size() * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr &S : Headers) {
    // Compared by subtraction because offset plus size could wrap around in 64 bits.
    if (S.sh_type != SHT_NOBITS && (S.sh_offset > Bytes.size() || S.sh_size > Bytes.size() - S.sh_offset)) {
      return "a section's contents lie outside the file";
    }
    File.Sections.push_back(
        {"", S.sh_type, S.sh_flags, S.sh_addr, S.sh_offset, S.sh_size, S.sh_link, S.sh_info, S.sh_entsize});
  }
  if (Header.e_shstrndx >= File.Sections.size()) {
    return "no section name table";
  }
  for (size_t I = 0; I < Headers.size(); I++) {
    // Names need a second pass, since the name table is itself a section and may come after those
    // it names.
    File.Sections[I].Name = StringAt(Bytes, File, Header.e_shstrndx, Headers[I].sh_name);
  }
  return {};
}

const uint8_t *SectionBytes(const std::vector<uint8_t> &Bytes, const ElfSection &Section) {
  return Section.Type == SHT_NOBITS ? nullptr : Bytes.data() + Section.Offset;
}

std::string StringAt(const std::vector<uint8_t> &Bytes, const ElfFile &File, uint32_t Index,
                     uint64_t Offset) {
  if (Index >= File.Sections.size()) return {};
  const ElfSection &Table = File.Sections[Index];
  if (Table.Type != SHT_STRTAB || Offset >= Table.Size) return {};
  const char *Begin = reinterpret_cast<const char *>(SectionBytes(Bytes, Table)) + Offset;
  // The length is bounded by the table's end, so a string without a terminator stops there.
  return std::string(Begin, strnlen(Begin, Table.Size - Offset));
}

}  // namespace elf2pe
