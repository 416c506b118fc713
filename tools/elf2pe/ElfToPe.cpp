/*
 * Turns the bytes of a linked ELF file into the bytes of a PE32+ file, or into a text saying why
 * that cannot be done. Converter works in two stages: Convert parses and checks the ELF and builds
 * the loaded image in memory, then WritePe puts headers and file offsets around that image. LayOut
 * has to come first, because the entry point check, the relocation step and WritePe all read the
 * runs or the memory it fills. The relocation step patches addresses in that memory and collects
 * their places, which later become .reloc. The first non-empty error text ends the work, so
 * WritePe sees only state that passed each check.
 */
#include "ElfToPe.h"

#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ElfFile.h"
#include "PeImage.h"
#include "PeLayout.h"

namespace elf2pe {

namespace {

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", (unsigned long long)Value);
  return Text;
}

// Rounds up by division, so Alignment must not be 0. With 0x1000, 0x1001 becomes 0x2000, while
// 0x1000 and 0 stay as they are.
uint64_t AlignUp(uint64_t Value, uint64_t Alignment) {
  return (Value + Alignment - 1) / Alignment * Alignment;
}

// The processors the converter knows: the ELF machine, the PE machine, and the one dynamic
// relocation type that is an image-relative absolute address.
struct Processor {
  uint16_t ElfMachine;
  uint16_t PeMachine;
  uint32_t RelativeType;
};
constexpr Processor kProcessors[] = {
    {EM_RISCV, optionrom::pe::MachineRiscV64, R_RISCV_RELATIVE},
};

// "R_RISCV_64 (type 2)": the dynamic relocation types a RISC-V link may leave, by name.
std::string RelocationName(uint32_t Type) {
  static const struct {
    uint32_t Type;
    const char *Name;
  } kNames[] = {
      {R_RISCV_NONE, "R_RISCV_NONE"},
      {R_RISCV_32, "R_RISCV_32"},
      {R_RISCV_64, "R_RISCV_64"},
      {R_RISCV_RELATIVE, "R_RISCV_RELATIVE"},
      {R_RISCV_COPY, "R_RISCV_COPY"},
      {R_RISCV_JUMP_SLOT, "R_RISCV_JUMP_SLOT"},
      {R_RISCV_TLS_DTPMOD64, "R_RISCV_TLS_DTPMOD64"},
      {R_RISCV_TLS_DTPREL64, "R_RISCV_TLS_DTPREL64"},
      {R_RISCV_TLS_TPREL64, "R_RISCV_TLS_TPREL64"},
      {58, "R_RISCV_IRELATIVE"},
  };
  for (const auto &N : kNames) {
    if (N.Type == Type) return std::string(N.Name) + " (type " + std::to_string(Type) + ")";
  }
  // A type outside the table is still reported, by number alone, as in "type 200".
  return "type " + std::to_string(Type);
}

// The memory image is laid out whole; no EFI image comes near this.
constexpr uint64_t kLargestImage = 64ull << 20;

// There is no value for writable and executable together, because LayOut refuses such a section
// before it picks a kind. WritePe gives each kind its own section name and flags.
enum class Access { ReadExecute, Read, ReadWrite };

// One PE section: a run of ELF sections with the same access, from Start (4 KiB-aligned) to
// End; the file holds its bytes up to RawEnd, the rest is zero-filled by the loader.
struct SectionRun {
  Access Kind;
  // Start <= RawEnd <= End holds throughout. The addresses are the ELF's own and serve both as
  // RVAs and as offsets into Memory_.
  uint64_t Start, End, RawEnd;
  std::string FirstName;
};

// Sections of these types are left out of the image even when they are marked as loaded.
// CheckNoImports and Relocate read the ones they need straight from the file bytes, and a
// relocation whose place lies in one is refused, since it is never entered in Initialised_.
bool IsDynamicLinkingTable(uint32_t Type) {
  switch (Type) {
    case SHT_RELA:
    case SHT_DYNAMIC:
    case SHT_DYNSYM:
    case SHT_STRTAB:
    case SHT_HASH:
    case SHT_GNU_HASH:
    case SHT_NOTE:
      return true;
    default:
      return false;
  }
}

// An object serves one conversion: the runs, initialised sections and places are appended to and
// never cleared. It keeps only a reference to the input, which must outlive it.
class Converter {
 public:
  Converter(const std::vector<uint8_t> &Bytes, uint16_t Subsystem) : Bytes_(Bytes), Subsystem_(Subsystem) {}

  ConvertResult Run() {
    ConvertResult Result;
    Result.Error = Convert();
    if (Result.Ok()) Result.Image = WritePe();
    return Result;
  }

 private:
  std::string Convert() {
    std::string Problem = ReadElfFile(Bytes_, File_);
    if (!Problem.empty()) return Problem;
    for (const Processor &P : kProcessors) {
      if (P.ElfMachine == File_.Machine) Processor_ = &P;
    }
    if (Processor_ == nullptr)
      return "ELF machine " + std::to_string(File_.Machine) + " is not one the converter knows";
    if (File_.Type != ET_DYN)
      return "not position-independent (ELF type " + std::to_string(File_.Type) + "): link it with -pie";
    // Only the float ABI bits of the flags count. Flags 0x5 (compressed code, double-float ABI)
    // leave 0x4 after the mask and are refused; 0x1 leaves 0, the soft-float ABI, and passes.
    if (File_.Machine == EM_RISCV && (File_.Flags & EF_RISCV_FLOAT_ABI) != EF_RISCV_FLOAT_ABI_SOFT) {
      return "built for a floating-point calling convention (e_flags " + Hex(File_.Flags) +
             "): firmware need not enable the floating-point unit; build with -mabi=lp64";
    }
    if (!(Problem = LayOut()).empty()) return Problem;
    if (!(Problem = CheckEntryPoint()).empty()) return Problem;
    if (!(Problem = CheckNoImports()).empty()) return Problem;
    return Relocate();
  }

  // The runs of loadable sections, in address order, and the memory image they fill.
  std::string LayOut() {
    std::vector<const ElfSection *> Loaded;
    for (const ElfSection &S : File_.Sections) {
      // An empty section is dropped here, so it can neither start a run nor fail the alignment
      // check below.
      if ((S.Flags & SHF_ALLOC) == 0 || S.Size == 0) continue;
      if (S.Type == SHT_INIT_ARRAY || S.Type == SHT_FINI_ARRAY || S.Type == SHT_PREINIT_ARRAY) {
        return "section " + S.Name + " holds constructors or destructors, which nothing in firmware runs";
      }
      // Relocate looks only at RELA tables, so a REL table let through here would leave its
      // addresses unpatched without any error.
      if (S.Type == SHT_REL) return "section " + S.Name + " holds REL relocations; the converter reads RELA";
      if (IsDynamicLinkingTable(S.Type)) continue;
      if (S.Type != SHT_PROGBITS && S.Type != SHT_NOBITS) {
        return "section " + S.Name + " is of type " + Hex(S.Type) + ", not code or data the converter knows";
      }
      if ((S.Flags & SHF_WRITE) && (S.Flags & SHF_EXECINSTR)) {
        return "section " + S.Name +
               " is both writable and executable: keep code and data in sections of their own";
      }
      // Loaded, and later Initialised_, point into File_.Sections, so that vector must not be
      // changed from here on.
      Loaded.push_back(&S);
    }
    if (Loaded.empty()) return "no code or data sections";
    for (const ElfSection *S : Loaded) {
      // The size is compared with the room left rather than added to the address, since a sum
      // could wrap: 0xFFFFFFFFFFFFF000 + 0x2000 gives 0x1000. The limit also keeps the addresses
      // and sizes of the runs within the 32-bit fields WritePe casts them to.
      if (S->Address > kLargestImage || S->Size > kLargestImage - S->Address) {
        return "section " + S->Name + " ends beyond the " + std::to_string(kLargestImage >> 20) +
               " MiB the converter lays an image out in";
      }
    }
    // The overlap check and the grouping into runs compare a section only with the run before it,
    // which works only in address order.
    std::stable_sort(Loaded.begin(), Loaded.end(),
                     [](const ElfSection *A, const ElfSection *B) { return A->Address < B->Address; });
    for (const ElfSection *S : Loaded) {
      const Access Kind = (S->Flags & SHF_EXECINSTR) ? Access::ReadExecute
                          : (S->Flags & SHF_WRITE)   ? Access::ReadWrite
                                                     : Access::Read;
      if (!Runs_.empty() && S->Address < Runs_.back().End) {
        return "section " + S->Name + " at " + Hex(S->Address) + " overlaps the sections before it";
      }
      // A change of access starts a new run, so code, constants and code again give three PE
      // sections. If .text ends at 0x1234, a following .rodata must start at 0x2000 or a later
      // page; being aligned and past the previous end, it never shares a page with the run before
      // it.
      if (Runs_.empty() || Runs_.back().Kind != Kind) {
        if (S->Address % kSectionAlignment != 0) {
          return "section " + S->Name + " at " + Hex(S->Address) +
                 " begins a PE section but is not 4 KiB-aligned";
        }
        if (S->Address < kSectionAlignment) {
          return "section " + S->Name + " at " + Hex(S->Address) +
                 " overlaps the PE headers: link it at 0x1000 or above";
        }
        Runs_.push_back({Kind, S->Address, S->Address, S->Address, S->Name});
      }
      Runs_.back().End = S->Address + S->Size;
      // Only stored bytes move RawEnd. With .data at 0x3000 of size 0x100 and .bss at 0x3100 of
      // size 0x400, End is 0x3500 and RawEnd 0x3100. If a PROGBITS section follows a NOBITS one in
      // the same run, RawEnd passes both and the zeros between are written to the file.
      if (S->Type == SHT_PROGBITS) Runs_.back().RawEnd = Runs_.back().End;
    }
    // Loaded was not empty, so there is a last run, and in address order its End is the highest.
    // The zero fill supplies the contents of NOBITS sections and of gaps between sections.
    Memory_.assign(Runs_.back().End, 0);
    for (const ElfSection *S : Loaded) {
      if (S->Type != SHT_PROGBITS) continue;
      std::memcpy(Memory_.data() + S->Address, SectionBytes(Bytes_, *S), S->Size);
      Initialised_.push_back(S);
    }
    return {};
  }

  std::string CheckEntryPoint() {
    // The runs start at 0x1000 or above, so the loop would reject 0 too; testing it first gives a
    // message that names the likely cause.
    if (File_.Entry == 0) return "no entry point (the ELF entry address is 0): link with -e <entry symbol>";
    for (const SectionRun &R : Runs_) {
      if (R.Kind == Access::ReadExecute && File_.Entry >= R.Start && File_.Entry < R.End) return {};
    }
    return "no entry point: the ELF entry address " + Hex(File_.Entry) + " lies in no executable section";
  }

  // The dynamic section names no library, the dynamic symbol table no undefined symbol.
  std::string CheckNoImports() {
    for (const ElfSection &S : File_.Sections) {
      if (S.Type == SHT_DYNAMIC) {
        // Entries are copied out because the file bytes need not be aligned for the struct. The
        // bound stops before an incomplete entry at the end.
        for (uint64_t At = 0; At + sizeof(Elf64_Dyn) <= S.Size; At += sizeof(Elf64_Dyn)) {
          Elf64_Dyn Entry;
          std::memcpy(&Entry, SectionBytes(Bytes_, S) + At, sizeof(Entry));
          if (Entry.d_tag == DT_NEEDED) {
            return "needs the shared library " + StringAt(Bytes_, File_, S.Link, Entry.d_un.d_val) +
                   ": an EFI image imports nothing";
          }
        }
      }
      if (S.Type == SHT_DYNSYM) {
        // Symbol 0 is the reserved null entry of an ELF symbol table, undefined by definition, so
        // the scan starts at entry 1.
        for (uint64_t At = sizeof(Elf64_Sym); At + sizeof(Elf64_Sym) <= S.Size; At += sizeof(Elf64_Sym)) {
          Elf64_Sym Symbol;
          std::memcpy(&Symbol, SectionBytes(Bytes_, S) + At, sizeof(Symbol));
          if (Symbol.st_shndx == SHN_UNDEF && Symbol.st_name != 0) {
            return "imports the symbol " + StringAt(Bytes_, File_, S.Link, Symbol.st_name) +
                   ": an EFI image imports nothing";
          }
        }
      }
    }
    return {};
  }

  // Each relative relocation: the address written in place, its place kept for .reloc.
  std::string Relocate() {
    for (const ElfSection &S : File_.Sections) {
      if (S.Type != SHT_RELA || (S.Flags & SHF_ALLOC) == 0) continue;
      // With the size a whole multiple of the entry size, the loop below can read full entries up
      // to S.Size without a further bound.
      if (S.EntrySize != sizeof(Elf64_Rela) || S.Size % sizeof(Elf64_Rela) != 0) {
        return "section " + S.Name + " is not a table of RELA entries";
      }
      for (uint64_t At = 0; At < S.Size; At += sizeof(Elf64_Rela)) {
        Elf64_Rela Entry;
        std::memcpy(&Entry, SectionBytes(Bytes_, S) + At, sizeof(Entry));
        const uint32_t Type = ELF64_R_TYPE(Entry.r_info);
        if (Type == R_RISCV_NONE) continue;
        const std::string Named = "relocation " + RelocationName(Type) + " at " + Hex(Entry.r_offset);
        if (Type != Processor_->RelativeType) {
          return Named + " (in " + S.Name + "): not one the converter knows; only " +
                 RelocationName(Processor_->RelativeType) + " becomes a base relocation";
        }
        // NOBITS sections do not count: WritePe stores a run only up to RawEnd, so an address
        // written beyond that would be lost.
        if (!InInitialisedSection(Entry.r_offset)) {
          return Named + " lies outside the image's initialised sections";
        }
        // The cast turns a negative addend into a huge number, which this test refuses as well. An
        // addend equal to the image size is accepted, as a pointer just past the end.
        if ((uint64_t)Entry.r_addend > Memory_.size()) {
          return Named + " holds the address " + Hex(Entry.r_addend) + ", outside the image";
        }
        // RELA keeps the address in the entry, so it is written over whatever the section held.
        // For an addend of 0x2010 the image holds 0x2010, and a loader that places the image at
        // 0x80000000 adds that base to make 0x80002010.
        const uint64_t Value = kImageBase + (uint64_t)Entry.r_addend;
        std::memcpy(Memory_.data() + Entry.r_offset, &Value, sizeof(Value));
        Places_.push_back(Entry.r_offset);
      }
    }
    // Sorting brings duplicates side by side for the search below and gives BaseRelocations the
    // page order it relies on.
    std::sort(Places_.begin(), Places_.end());
    const auto Twice = std::adjacent_find(Places_.begin(), Places_.end());
    if (Twice != Places_.end()) return "two relocations at " + Hex(*Twice) + ": the loader would apply both";
    return {};
  }

  bool InInitialisedSection(uint64_t Place) const {
    for (const ElfSection *S : Initialised_) {
      // All eight bytes must fit in a single section. The size test comes before the subtraction,
      // which would otherwise wrap for a small section. At 0x3000 with size 0x10 the last valid
      // place is 0x3008.
      if (Place >= S->Address && S->Size >= 8 && Place <= S->Address + S->Size - 8) return true;
    }
    return false;
  }

  // The base relocation blocks: one per 4 KiB page that holds places, each padded to 4 bytes.
  std::vector<uint8_t> BaseRelocations() const {
    std::vector<uint8_t> Table;
    // The inner loop does the advancing and takes at least one place each time. Places 0x3008,
    // 0x3010 and 0x4000 give a block for page 0x3000 with entries 0xA008 and 0xA010, and one for
    // page 0x4000 with 0xA000 and a padding entry, each 12 bytes long.
    for (size_t I = 0; I < Places_.size();) {
      const uint64_t Page = Places_[I] & ~(uint64_t)(kSectionAlignment - 1);
      std::vector<uint16_t> Entries;
      for (; I < Places_.size() && (Places_[I] & ~(uint64_t)(kSectionAlignment - 1)) == Page; I++) {
        Entries.push_back((uint16_t)((pe::RelocationDir64 << 12) | (Places_[I] & (kSectionAlignment - 1))));
      }
      if (Entries.size() % 2 != 0) Entries.push_back(pe::RelocationAbsolute << 12);
      const pe::BaseRelocationBlock Block = {(uint32_t)Page,
                                             (uint32_t)(sizeof(Block) + Entries.size() * sizeof(uint16_t))};
      const size_t At = Table.size();
      Table.resize(At + Block.BlockSize);
      std::memcpy(Table.data() + At, &Block, sizeof(Block));
      std::memcpy(Table.data() + At + sizeof(Block), Entries.data(), Entries.size() * sizeof(uint16_t));
    }
    return Table;
  }

  std::vector<uint8_t> WritePe() const {
    struct Section {
      const char *Name;
      uint32_t Characteristics;
      uint64_t Start, VirtualSize;
      // Borrowed from Memory_ or from the relocation table below, which both last until the file
      // has been assembled.
      const uint8_t *Raw;
      uint64_t RawSize;
    };
    std::vector<Section> Sections;
    for (const SectionRun &R : Runs_) {
      switch (R.Kind) {
        case Access::ReadExecute:
          Sections.push_back(
              {".text", pe::SectionCode | pe::SectionExecute | pe::SectionRead, R.Start, 0, nullptr, 0});
          break;
        case Access::Read:
          Sections.push_back(
              {".rdata", pe::SectionInitializedData | pe::SectionRead, R.Start, 0, nullptr, 0});
          break;
        case Access::ReadWrite:
          Sections.push_back({".data", pe::SectionInitializedData | pe::SectionRead | pe::SectionWrite,
                              R.Start, 0, nullptr, 0});
          break;
      }
      Sections.back().VirtualSize = R.End - R.Start;
      Sections.back().Raw = Memory_.data() + R.Start;
      Sections.back().RawSize = R.RawEnd - R.Start;
    }
    const std::vector<uint8_t> Relocations = BaseRelocations();
    if (!Relocations.empty()) {
      // It goes on the first page after the last run, which keeps the sections in ascending order.
      // An image without relocations gets neither this section nor its data directory entry.
      Sections.push_back({".reloc", pe::SectionInitializedData | pe::SectionDiscardable | pe::SectionRead,
                          AlignUp(Runs_.back().End, kSectionAlignment), Relocations.size(),
                          Relocations.data(), Relocations.size()});
    }

    // The section table is part of the headers, so the list must be complete by now. Four sections
    // make 64 + 24 + 240 + 4 * 40 = 488 bytes, which rounds up to 512.
    const uint64_t HeaderBytes = sizeof(pe::DosHeader) + sizeof(pe::CoffHeader) +
                                 sizeof(pe::OptionalHeader64) + Sections.size() * sizeof(pe::SectionHeader);
    pe::OptionalHeader64 Optional = {};
    Optional.Magic = pe::Pe32PlusMagic;
    Optional.ImageBase = kImageBase;
    Optional.SectionAlignment = kSectionAlignment;
    Optional.FileAlignment = kFileAlignment;
    Optional.SizeOfHeaders = (uint32_t)AlignUp(HeaderBytes, kFileAlignment);
    Optional.AddressOfEntryPoint = (uint32_t)File_.Entry;
    Optional.Subsystem = Subsystem_;
    Optional.DllCharacteristics = pe::DllHighEntropyVa | pe::DllDynamicBase | pe::DllNxCompatible;
    Optional.SizeOfStackReserve = Optional.SizeOfHeapReserve = 0x100000;
    Optional.SizeOfStackCommit = Optional.SizeOfHeapCommit = 0x1000;
    Optional.NumberOfRvaAndSizes = pe::kDataDirectories;

    std::vector<pe::SectionHeader> Headers;
    uint64_t FileOffset = Optional.SizeOfHeaders;
    for (const Section &S : Sections) {
      pe::SectionHeader H = {};
      std::strncpy(H.Name, S.Name, sizeof(H.Name));
      H.VirtualSize = (uint32_t)S.VirtualSize;
      H.VirtualAddress = (uint32_t)S.Start;
      // File sizes are rounded up but VirtualSize stays exact: 0x105 stored bytes take 0x120 in
      // the file. As the headers end on the same alignment, each section's offset is a multiple of
      // it. A run of NOBITS sections alone has no raw data and gets pointer 0.
      H.SizeOfRawData = (uint32_t)AlignUp(S.RawSize, kFileAlignment);
      H.PointerToRawData = H.SizeOfRawData != 0 ? (uint32_t)FileOffset : 0;
      H.Characteristics = S.Characteristics;
      FileOffset += H.SizeOfRawData;
      Headers.push_back(H);
      if (S.Characteristics & pe::SectionCode) {
        Optional.SizeOfCode += H.SizeOfRawData;
        if (Optional.BaseOfCode == 0) Optional.BaseOfCode = H.VirtualAddress;
      } else {
        Optional.SizeOfInitializedData += H.SizeOfRawData;
      }
      // Overwritten on each pass; the last section has the highest address, so its page-aligned
      // end is the size of the image.
      Optional.SizeOfImage = (uint32_t)AlignUp(S.Start + S.VirtualSize, kSectionAlignment);
    }
    if (!Relocations.empty()) {
      // When there are relocations, .reloc was added last, so the last header is its own. The size
      // here is the exact table size, not the one rounded for the file.
      Optional.Directories[pe::kBaseRelocationDirectory] = {Headers.back().VirtualAddress,
                                                            (uint32_t)Relocations.size()};
    }

    pe::DosHeader Dos = {};
    Dos.Magic = pe::DosMagic;
    Dos.PeHeaderOffset = sizeof(pe::DosHeader);
    pe::CoffHeader Coff = {};
    Coff.Signature = pe::PeSignature;
    Coff.Machine = Processor_->PeMachine;
    Coff.NumberOfSections = (uint16_t)Sections.size();
    Coff.SizeOfOptionalHeader = sizeof(pe::OptionalHeader64);
    Coff.Characteristics = pe::FileExecutableImage | pe::FileLargeAddressAware | pe::FileDll;

    // FileOffset has passed the last section and is now the file size. The zero fill provides the
    // padding after the headers and after each section's bytes.
    std::vector<uint8_t> Image(FileOffset, 0);
    uint8_t *At = Image.data();
    std::memcpy(At, &Dos, sizeof(Dos));
    std::memcpy(At += sizeof(Dos), &Coff, sizeof(Coff));
    std::memcpy(At += sizeof(Coff), &Optional, sizeof(Optional));
    At += sizeof(Optional);
    for (size_t I = 0; I < Sections.size(); I++) {
      std::memcpy(At + I * sizeof(pe::SectionHeader), &Headers[I], sizeof(pe::SectionHeader));
      if (Sections[I].RawSize != 0) {
        std::memcpy(Image.data() + Headers[I].PointerToRawData, Sections[I].Raw, Sections[I].RawSize);
      }
    }
    return Image;
  }

  const std::vector<uint8_t> &Bytes_;
  const uint16_t Subsystem_;
  ElfFile File_;
  // Null until Convert finds the machine; Relocate and WritePe use it without a check, so they may
  // run only after that.
  const Processor *Processor_ = nullptr;
  std::vector<SectionRun> Runs_;
  std::vector<const ElfSection *> Initialised_;
  std::vector<uint8_t> Memory_;  // the image as loaded at base 0, from RVA 0
  // RVAs of the patched 8-byte addresses, sorted and free of duplicates once Relocate succeeds.
  std::vector<uint64_t> Places_;
};

}  // namespace

ConvertResult ConvertElfToPe(const std::vector<uint8_t> &Elf, uint16_t Subsystem) {
  return Converter(Elf, Subsystem).Run();
}

}  // namespace elf2pe
