// The ELF-to-PE32+ converter (tools/elf2pe) on ELF files built here, whose sections and
// relocations are known: the PE sections and their access, 4 KiB alignment, the bytes, the
// relocations at their places (loaded at two bases), the entry point; and each ELF it must
// refuse, by the relocation or section at fault, through the CLI too (exit 1, nothing written).
#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "ElfToPe.h"
#include "PeLoader.h"

namespace {

struct TestSection {
  std::string Name;
  uint32_t Type;
  uint64_t Flags;
  uint64_t Address;
  std::vector<uint8_t> Bytes;  // the size of an SHT_NOBITS section is NoBitsSize
  uint64_t NoBitsSize = 0;
  uint64_t EntrySize = 0;
  uint32_t Link = 0;  // the index of the section it refers to (null section 0, then in order)
};

// An ELF64 file of the given sections, in that order after the null section, and the
// section-name table last.
struct TestElf {
  uint16_t Type = ET_DYN;
  uint16_t Machine = EM_RISCV;
  uint32_t Flags = EF_RISCV_RVC | EF_RISCV_FLOAT_ABI_SOFT;
  uint64_t Entry = 0x1020;
  std::vector<TestSection> Sections;

  TestSection &Named(const std::string &Name) {
    for (TestSection &S : Sections) {
      if (S.Name == Name) return S;
    }
    throw std::runtime_error("no section " + Name);
  }

  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> File(sizeof(Elf64_Ehdr), 0);
    std::vector<Elf64_Shdr> Headers(1, Elf64_Shdr{});
    std::string Names(1, '\0');
    for (const TestSection &S : Sections) {
      Elf64_Shdr H = {};
      H.sh_name = (uint32_t)Names.size();
      Names += S.Name + '\0';
      H.sh_type = S.Type;
      H.sh_flags = S.Flags;
      H.sh_addr = S.Address;
      H.sh_offset = File.size();
      H.sh_size = S.Type == SHT_NOBITS ? S.NoBitsSize : S.Bytes.size();
      H.sh_entsize = S.EntrySize;
      H.sh_link = S.Link;
      File.insert(File.end(), S.Bytes.begin(), S.Bytes.end());
      Headers.push_back(H);
    }
    Elf64_Shdr NameTable = {};
    NameTable.sh_name = (uint32_t)Names.size();
    Names += std::string(".shstrtab") + '\0';
    NameTable.sh_type = SHT_STRTAB;
    NameTable.sh_offset = File.size();
    NameTable.sh_size = Names.size();
    File.insert(File.end(), Names.begin(), Names.end());
    Headers.push_back(NameTable);
    while (File.size() % 8 != 0) File.push_back(0);

    Elf64_Ehdr E = {};
    std::memcpy(E.e_ident, ELFMAG, SELFMAG);
    E.e_ident[EI_CLASS] = ELFCLASS64;
    E.e_ident[EI_DATA] = ELFDATA2LSB;
    E.e_ident[EI_VERSION] = EV_CURRENT;
    E.e_type = Type;
    E.e_machine = Machine;
    E.e_version = EV_CURRENT;
    E.e_entry = Entry;
    E.e_flags = Flags;
    E.e_ehsize = sizeof(Elf64_Ehdr);
    E.e_shoff = File.size();
    E.e_shentsize = sizeof(Elf64_Shdr);
    E.e_shnum = (uint16_t)Headers.size();
    E.e_shstrndx = (uint16_t)(Headers.size() - 1);
    std::memcpy(File.data(), &E, sizeof(E));
    const size_t Table = File.size();
    File.resize(Table + Headers.size() * sizeof(Elf64_Shdr));
    std::memcpy(File.data() + Table, Headers.data(), Headers.size() * sizeof(Elf64_Shdr));
    return File;
  }
};

template <typename Entry>
std::vector<uint8_t> BytesOf(const std::vector<Entry> &Entries) {
  std::vector<uint8_t> Bytes(Entries.size() * sizeof(Entry));
  std::memcpy(Bytes.data(), Entries.data(), Bytes.size());
  return Bytes;
}

// A dynamic string table naming "libfirmware.so" at 1 and "LocateProtocol" at 16, and a
// section that refers to it.
void AddImport(TestElf &Elf, TestSection Referring) {
  const std::string Names = std::string(1, '\0') + "libfirmware.so" + '\0' + "LocateProtocol" + '\0';
  Elf.Sections.push_back(
      {".dynstr", SHT_STRTAB, SHF_ALLOC, 0x6800, std::vector<uint8_t>(Names.begin(), Names.end())});
  Referring.Link = (uint32_t)Elf.Sections.size();
  Elf.Sections.push_back(Referring);
}

std::vector<uint8_t> Pattern(size_t Size, uint8_t Seed) {
  std::vector<uint8_t> Bytes(Size);
  for (size_t I = 0; I < Size; I++) Bytes[I] = (uint8_t)(Seed + I * 13);
  return Bytes;
}

struct Rela {
  uint64_t Place;
  uint32_t Type;
  int64_t Addend;
  uint32_t Symbol = 0;
};

std::vector<uint8_t> RelaTable(const std::vector<Rela> &Entries) {
  std::vector<uint8_t> Bytes(Entries.size() * sizeof(Elf64_Rela));
  for (size_t I = 0; I < Entries.size(); I++) {
    const Elf64_Rela R = {Entries[I].Place, ELF64_R_INFO(Entries[I].Symbol, Entries[I].Type),
                          Entries[I].Addend};
    std::memcpy(Bytes.data() + I * sizeof(R), &R, sizeof(R));
  }
  return Bytes;
}

// Absolute addresses the image holds, at their places: into code, read-only data, zeroed
// data and the data itself, on two pages of the data and one of the read-only data, an odd
// number on one page (its block is padded).
const std::vector<Rela> kRelocations = {
    {0x3008, R_RISCV_RELATIVE, 0x1010}, {0x3010, R_RISCV_RELATIVE, 0x2004},
    {0x3018, R_RISCV_RELATIVE, 0x4800}, {0x4008, R_RISCV_RELATIVE, 0x3000},
    {0x2010, R_RISCV_RELATIVE, 0x3008},
};

// Code at 0x1000, read-only data at 0x2000, data from 0x3000 over two pages with zeroed data
// behind it, and the dynamic relocations after them, as the project's linker script lays an
// image out.
TestElf SmallImage() {
  TestElf Elf;
  Elf.Sections = {
      {".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x1000, Pattern(0x44, 1)},
      {".rodata", SHT_PROGBITS, SHF_ALLOC, 0x2000, Pattern(0x30, 2)},
      {".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0x3000, Pattern(0x1010, 3)},
      {".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0x4010, {}, 0x1000},
      {".rela.dyn", SHT_RELA, SHF_ALLOC, 0x6000, RelaTable(kRelocations), 0, sizeof(Elf64_Rela)},
      {".comment", SHT_PROGBITS, 0, 0, Pattern(9, 4)},
  };
  return Elf;
}

petest::Image Converted(const std::vector<uint8_t> &Pe) {
  petest::Image I = petest::ReadImage(Pe);
  EXPECT_EQ(I.Error, "");
  return I;
}

TEST(ElfToPe, EachRunOfSectionsWithOneAccessBecomesAPeSectionAtItsOwnAddress) {
  const TestElf Elf = SmallImage();
  const elf2pe::ConvertResult R = elf2pe::ConvertElfToPe(Elf.Build(), 11);
  ASSERT_TRUE(R.Ok()) << R.Error;
  const petest::Image I = Converted(R.Image);
  EXPECT_EQ(I.Machine, 0x5064);
  EXPECT_EQ(I.Subsystem, 11);
  EXPECT_EQ(I.Entry, 0x1020u);
  EXPECT_EQ(I.ImageBase, 0u);
  EXPECT_EQ(I.SectionAlignment, 0x1000u);
  EXPECT_EQ(I.FileAlignment, 0x20u);
  EXPECT_EQ(I.ImportSize, 0u);
  struct Expected {
    const char *Name;
    uint32_t VirtualAddress, VirtualSize, RawSize, Characteristics;
  };
  const Expected Sections[] = {
      {".text", 0x1000, 0x44, 0x60, 0x60000020},
      {".rdata", 0x2000, 0x30, 0x40, 0x40000040},
      {".data", 0x3000, 0x2010, 0x1020, 0xC0000040},  // the zeroed data only in memory
      {".reloc", 0x6000, 0x28, 0x40, 0x42000040},     // blocks for the pages 0x2000, 0x3000, 0x4000
  };
  ASSERT_EQ(I.Sections.size(), std::size(Sections));
  uint32_t FileOffset = I.SizeOfHeaders;
  for (size_t N = 0; N < std::size(Sections); N++) {
    const petest::Section &S = I.Sections[N];
    EXPECT_EQ(S.Name, Sections[N].Name);
    EXPECT_EQ(S.VirtualAddress, Sections[N].VirtualAddress) << S.Name;
    EXPECT_EQ(S.VirtualSize, Sections[N].VirtualSize) << S.Name;
    EXPECT_EQ(S.RawSize, Sections[N].RawSize) << S.Name;
    EXPECT_EQ(S.Characteristics, Sections[N].Characteristics) << S.Name;
    EXPECT_EQ(S.RawOffset, FileOffset) << S.Name << ": the sections' bytes follow each other";
    FileOffset += S.RawSize;
  }
  EXPECT_EQ(R.Image.size(), FileOffset);
  EXPECT_EQ(I.SizeOfImage, 0x7000u);
  EXPECT_EQ(I.RelocationRva, 0x6000u);
  EXPECT_EQ(I.RelocationSize, 0x28u);
}

// Every byte of the image as the ELF has it, except the places of its relocations; there the
// address, and the loader moves it with the base.
TEST(ElfToPe, EveryAbsoluteAddressIsRelocatedWithTheBaseItIsLoadedAt) {
  TestElf Elf = SmallImage();
  const std::vector<uint8_t> ElfFile = Elf.Build();
  const elf2pe::ConvertResult R = elf2pe::ConvertElfToPe(ElfFile, 10);
  ASSERT_TRUE(R.Ok()) << R.Error;
  const petest::Image I = Converted(R.Image);
  std::vector<petest::Relocation> Dir64;
  for (const petest::Relocation &Rel : I.Relocations) {
    if (Rel.Type != 0) Dir64.push_back(Rel);
  }
  ASSERT_EQ(Dir64.size(), kRelocations.size());
  for (const Rela &Expected : kRelocations) {
    EXPECT_TRUE(std::any_of(
        Dir64.begin(), Dir64.end(),
        [&](const petest::Relocation &Rel) { return Rel.Rva == Expected.Place && Rel.Type == 10; }))
        << std::hex << Expected.Place;
  }

  constexpr uint64_t kLow = 0x7E00000, kHigh = 0x80001234000;
  const std::vector<uint8_t> Low = petest::Load(R.Image, I, kLow), High = petest::Load(R.Image, I, kHigh);
  for (const Rela &Expected : kRelocations) {
    EXPECT_EQ(petest::Get(Low, Expected.Place, 8), kLow + Expected.Addend) << std::hex << Expected.Place;
    EXPECT_EQ(petest::Get(High, Expected.Place, 8), kHigh + Expected.Addend) << std::hex << Expected.Place;
  }
  // Elsewhere the two loads agree with the ELF's bytes (and the zeroed data is zero).
  for (const char *Name : {".text", ".rodata", ".data"}) {
    const TestSection &S = Elf.Named(Name);
    for (uint64_t At = S.Address; At < S.Address + S.Bytes.size(); At++) {
      const bool Relocated = std::any_of(kRelocations.begin(), kRelocations.end(), [&](const Rela &Rel) {
        return At >= Rel.Place && At < Rel.Place + 8;
      });
      if (Relocated) continue;
      ASSERT_EQ(Low[At], S.Bytes[At - S.Address]) << Name << " +" << std::hex << At - S.Address;
      ASSERT_EQ(High[At], Low[At]) << std::hex << At;
    }
  }
  for (uint64_t At = 0x4010; At < 0x5010; At++) ASSERT_EQ(Low[At], 0) << std::hex << At;
}

TEST(ElfToPe, AnImageWithoutAbsoluteAddressesHasNoRelocationSection) {
  TestElf Elf = SmallImage();
  Elf.Named(".rela.dyn").Bytes.clear();
  const elf2pe::ConvertResult R = elf2pe::ConvertElfToPe(Elf.Build(), 11);
  ASSERT_TRUE(R.Ok()) << R.Error;
  const petest::Image I = Converted(R.Image);
  EXPECT_EQ(I.Sections.back().Name, ".data");
  EXPECT_EQ(I.RelocationSize, 0u);
  EXPECT_EQ(I.SizeOfImage, 0x6000u);
}

// What the converter cannot carry over faithfully, refused with the relocation or section
// named.
struct Refusal {
  const char *Case;
  std::function<void(TestElf &)> Break;
  std::string Error;
};

const std::vector<Refusal> &Refusals() {
  static const std::vector<Refusal> kRefusals = {
      {"symbol address",
       [](TestElf &E) {
         E.Named(".rela.dyn").Bytes = RelaTable({{0x3008, R_RISCV_64, 0, 1}});
       },
       "relocation R_RISCV_64 (type 2) at 0x3008 (in .rela.dyn): not one the converter knows; only "
       "R_RISCV_RELATIVE (type 3) becomes a base relocation"},
      {"PLT slot",
       [](TestElf &E) {
         E.Named(".rela.dyn").Bytes = RelaTable({{0x3008, R_RISCV_JUMP_SLOT, 0, 1}});
       },
       "relocation R_RISCV_JUMP_SLOT (type 5) at 0x3008 (in .rela.dyn): not one the converter knows; only "
       "R_RISCV_RELATIVE (type 3) becomes a base relocation"},
      {"unnamed type",
       [](TestElf &E) {
         E.Named(".rela.dyn").Bytes = RelaTable({{0x3008, 200, 0}});
       },
       "relocation type 200 at 0x3008 (in .rela.dyn): not one the converter knows; only R_RISCV_RELATIVE "
       "(type 3) becomes a base relocation"},
      {"place in zeroed data",
       [](TestElf &E) {
         E.Named(".rela.dyn").Bytes = RelaTable({{0x4100, R_RISCV_RELATIVE, 0x1000}});
       },
       "relocation R_RISCV_RELATIVE (type 3) at 0x4100 lies outside the image's initialised sections"},
      {"place across a section's end",
       [](TestElf &E) {
         E.Named(".rela.dyn").Bytes = RelaTable({{0x1040, R_RISCV_RELATIVE, 0x1000}});
       },
       "relocation R_RISCV_RELATIVE (type 3) at 0x1040 lies outside the image's initialised sections"},
      {"address outside",
       [](TestElf &E) {
         E.Named(".rela.dyn").Bytes = RelaTable({{0x3008, R_RISCV_RELATIVE, 0x90000}});
       },
       "relocation R_RISCV_RELATIVE (type 3) at 0x3008 holds the address 0x90000, outside the image"},
      {"twice",
       [](TestElf &E) {
         E.Named(".rela.dyn").Bytes =
             RelaTable({{0x3008, R_RISCV_RELATIVE, 0x1000}, {0x3008, R_RISCV_RELATIVE, 0}});
       },
       "two relocations at 0x3008: the loader would apply both"},
      {"writable code", [](TestElf &E) { E.Named(".text").Flags |= SHF_WRITE; },
       "section .text is both writable and executable: keep code and data in sections of their own"},
      {"executable data", [](TestElf &E) { E.Named(".bss").Flags |= SHF_EXECINSTR; },
       "section .bss is both writable and executable: keep code and data in sections of their own"},
      {"no entry", [](TestElf &E) { E.Entry = 0; },
       "no entry point (the ELF entry address is 0): link with -e <entry symbol>"},
      {"entry in data", [](TestElf &E) { E.Entry = 0x3000; },
       "no entry point: the ELF entry address 0x3000 lies in no executable section"},
      {"entry past the code", [](TestElf &E) { E.Entry = 0x1044; },
       "no entry point: the ELF entry address 0x1044 lies in no executable section"},
      {"unaligned", [](TestElf &E) { E.Named(".rodata").Address = 0x2040; },
       "section .rodata at 0x2040 begins a PE section but is not 4 KiB-aligned"},
      {"over the headers", [](TestElf &E) { E.Named(".text").Address = 0; },
       "section .text at 0x0 overlaps the PE headers: link it at 0x1000 or above"},
      {"overlap", [](TestElf &E) { E.Named(".bss").Address = 0x4000; },
       "section .bss at 0x4000 overlaps the sections before it"},
      {"constructors",
       [](TestElf &E) {
         E.Sections.push_back({".init_array", SHT_INIT_ARRAY, SHF_ALLOC | SHF_WRITE, 0x5800, Pattern(8, 5)});
       },
       "section .init_array holds constructors or destructors, which nothing in firmware runs"},
      {"library",
       [](TestElf &E) {
         AddImport(E,
                   {".dynamic", SHT_DYNAMIC, SHF_ALLOC | SHF_WRITE, 0x6900,
                    BytesOf(std::vector<Elf64_Dyn>{{DT_NEEDED, {1}}, {DT_NULL, {0}}}), 0, sizeof(Elf64_Dyn)});
       },
       "needs the shared library libfirmware.so: an EFI image imports nothing"},
      {"undefined symbol",
       [](TestElf &E) {
         Elf64_Sym Undefined = {};
         Undefined.st_name = 16;
         Undefined.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_FUNC);
         AddImport(E, {".dynsym", SHT_DYNSYM, SHF_ALLOC, 0x6A00,
                       BytesOf(std::vector<Elf64_Sym>{{}, Undefined}), 0, sizeof(Elf64_Sym)});
       },
       "imports the symbol LocateProtocol: an EFI image imports nothing"},
      {"static executable", [](TestElf &E) { E.Type = ET_EXEC; },
       "not position-independent (ELF type 2): link it with -pie"},
      {"other processor", [](TestElf &E) { E.Machine = EM_AARCH64; },
       "ELF machine 183 is not one the converter knows"},
      {"hard float", [](TestElf &E) { E.Flags |= EF_RISCV_FLOAT_ABI_DOUBLE; },
       "built for a floating-point calling convention (e_flags 0x5): firmware need not enable the "
       "floating-point unit; build with -mabi=lp64"},
  };
  return kRefusals;
}

TEST(ElfToPe, RefusesWhatItCannotConvertFaithfullyNamingTheRelocationOrSection) {
  for (const Refusal &C : Refusals()) {
    TestElf Elf = SmallImage();
    C.Break(Elf);
    const elf2pe::ConvertResult R = elf2pe::ConvertElfToPe(Elf.Build(), 11);
    EXPECT_EQ(R.Error, C.Error) << C.Case;
    EXPECT_TRUE(R.Image.empty()) << C.Case;
  }
  const std::vector<uint8_t> Good = SmallImage().Build();
  std::vector<uint8_t> Big = Good;
  Big[EI_CLASS] = ELFCLASS32;
  for (const auto &[Bytes, Error] : std::vector<std::pair<std::vector<uint8_t>, std::string>>{
           {{}, "not an ELF file"},
           {std::vector<uint8_t>(Good.begin(), Good.begin() + 0x80), "no section table inside the file"},
           {Big, "not a 64-bit little-endian ELF file"},
       }) {
    EXPECT_EQ(elf2pe::ConvertElfToPe(Bytes, 11).Error, Error);
  }
}

std::vector<uint8_t> ReadBytes(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// The converter's command: the image written on success; on an error, the error named on
// stderr, exit 1, and no image, not even one from an earlier run.
TEST(Elf2PeCommand, WritesTheImageOrOnAnErrorNoneAtAll) {
  const std::filesystem::path Dir =
      std::filesystem::path(::testing::TempDir()) / ("elf2pe-" + std::to_string(getpid()));
  std::filesystem::remove_all(Dir);
  std::filesystem::create_directories(Dir);
  const auto Write = [&](const std::string &Name, const std::vector<uint8_t> &Bytes) {
    std::ofstream((Dir / Name).string(), std::ios::binary)
        .write((const char *)Bytes.data(), (std::streamsize)Bytes.size());
    return (Dir / Name).string();
  };
  const auto Run = [&](const std::string &Arguments) {
    const std::string Command = std::string(ELF2PE_PATH) + " " + Arguments + " 2>" + (Dir / "err").string();
    const int Status = std::system(Command.c_str());
    const std::vector<uint8_t> Err = ReadBytes((Dir / "err").string());
    return std::make_pair(WEXITSTATUS(Status), std::string(Err.begin(), Err.end()));
  };
  const std::string Out = (Dir / "image.efi").string();

  const std::string Good = Write("good.elf", SmallImage().Build());
  EXPECT_EQ(Run("--subsystem efi_boot_service_driver " + Good + " " + Out), std::make_pair(0, std::string()));
  EXPECT_EQ(ReadBytes(Out), elf2pe::ConvertElfToPe(SmallImage().Build(), 11).Image);

  TestElf WritableCode = SmallImage();
  WritableCode.Named(".text").Flags |= SHF_WRITE;
  const std::string Bad = Write("bad.elf", WritableCode.Build());
  EXPECT_EQ(
      Run("--subsystem efi_application " + Bad + " " + Out),
      std::make_pair(1, "elf2pe: " + Bad +
                            ": section .text is both writable and executable: keep code and data in sections "
                            "of their own\n"));
  EXPECT_FALSE(std::filesystem::exists(Out)) << "the image of the run before is removed";
  EXPECT_EQ(Run("--subsystem efi_application " + (Dir / "none.elf").string() + " " + Out),
            std::make_pair(
                1, "elf2pe: cannot read " + (Dir / "none.elf").string() + ": No such file or directory\n"));
  EXPECT_EQ(Run("--subsystem console " + Good + " " + Out).first, 2);
  EXPECT_FALSE(std::filesystem::exists(Out));
  std::filesystem::remove_all(Dir);
}

}  // namespace
