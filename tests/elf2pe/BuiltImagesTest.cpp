// Every UEFI image the build makes, for every processor, as firmware's loader reads it: a
// PE32+ file for the folder's machine with the right subsystem and no imports, its sections
// 4 KiB-aligned and none both writable and executable, its entry point in code, and only
// DIR64 base relocations whose addresses point into the image. The relocation fixture, loaded
// at two bases, holds the right address at every place the table names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "PeLoader.h"

namespace {

struct Processor {
  const char *Folder;
  uint16_t Machine;
};
constexpr Processor kProcessors[] = {{"x86_64", 0x8664}, {"aarch64", 0xAA64}, {"riscv64", 0x5064}};

struct BuiltImage {
  const char *Name;
  uint16_t Subsystem;
  // Whether it holds absolute addresses (protocol records of function pointers), and so must
  // carry base relocations; the emulator keeps none.
  bool HoldsAddresses;
};
constexpr BuiltImage kImages[] = {
    {"Tav410Dxe", 11, true},
    {"Tav410Emulator", 11, false},
    {"Tav410Probe", 10, true},
    {"Tav410SecureBootLauncher", 10, true},
};

std::vector<uint8_t> ReadBytes(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// The build's processors (cmake/UefiImage.cmake), each of which kProcessors must know.
std::vector<std::string> BuildProcessors() {
  std::vector<std::string> Names;
  const std::string List = TAV410_PROCESSORS;
  for (size_t Begin = 0; Begin < List.size();) {
    const size_t End = std::min(List.find(':', Begin), List.size());
    Names.push_back(List.substr(Begin, End - Begin));
    Begin = End + 1;
  }
  return Names;
}

uint16_t MachineOf(const std::string &Folder) {
  for (const Processor &P : kProcessors) {
    if (Folder == P.Folder) return P.Machine;
  }
  return 0;
}

void ExpectLoadable(const std::filesystem::path &Path, uint16_t Machine, uint16_t Subsystem,
                    bool HoldsAddresses) {
  SCOPED_TRACE(Path.string());
  ASSERT_TRUE(std::filesystem::exists(Path)) << "the build makes it";
  const std::vector<uint8_t> File = ReadBytes(Path);
  const petest::Image I = petest::ReadImage(File);
  ASSERT_EQ(I.Error, "");
  EXPECT_EQ(I.Machine, Machine);
  EXPECT_EQ(I.Subsystem, Subsystem);
  EXPECT_EQ(I.ImportSize, 0u);
  EXPECT_EQ(I.SectionAlignment, 0x1000u);
  ASSERT_FALSE(I.Sections.empty());
  uint64_t End = I.SizeOfHeaders;
  for (const petest::Section &S : I.Sections) {
    EXPECT_EQ(S.VirtualAddress % 0x1000, 0u) << S.Name;
    EXPECT_GE(S.VirtualAddress, End) << S.Name << " overlaps what is before it";
    EXPECT_FALSE(S.Executable() && S.Writable()) << S.Name << " is writable and executable";
    End = (uint64_t)S.VirtualAddress + S.VirtualSize;
  }
  const petest::Section *Entry = petest::SectionAt(I, I.Entry);
  ASSERT_NE(Entry, nullptr) << "entry point " << std::hex << I.Entry;
  EXPECT_TRUE(Entry->Executable()) << "entry point in " << Entry->Name;

  // IMAGE_FILE_RELOCS_STRIPPED: the loader would place the image at its link address only.
  EXPECT_EQ(I.Characteristics & 0x0001, 0) << "marked as having its relocations stripped";
  if (HoldsAddresses)
    EXPECT_FALSE(I.Relocations.empty())
        << "an image with absolute addresses and no base relocation would run only at its link address";
  const std::vector<uint8_t> Memory = petest::Load(File, I, I.ImageBase);
  for (const petest::Relocation &R : I.Relocations) {
    if (R.Type == 0) continue;  // a block's padding
    ASSERT_EQ(R.Type, 10u) << "at " << std::hex << R.Rva << ": only DIR64 relocations";
    const petest::Section *S = petest::SectionAt(I, R.Rva);
    ASSERT_NE(S, nullptr) << std::hex << R.Rva;
    EXPECT_LE(R.Rva + 8, S->VirtualAddress + std::min(S->RawSize, S->VirtualSize)) << std::hex << R.Rva;
    const uint64_t Target = petest::Get(Memory, R.Rva, 8) - I.ImageBase;
    EXPECT_LE(Target, I.SizeOfImage) << "the address at " << std::hex << R.Rva << " points outside the image";
  }
}

TEST(BuiltImages, EachIsAPe32PlusImageTheLoaderPlacesAndRelocates) {
  for (const std::string &Folder : BuildProcessors()) {
    const uint16_t Machine = MachineOf(Folder);
    ASSERT_NE(Machine, 0) << Folder << ": a processor this test does not know";
    for (const BuiltImage &Image : kImages) {
      ExpectLoadable(std::filesystem::path(TAV410_IMAGE_DIR) / Folder / (std::string(Image.Name) + ".efi"),
                     Machine, Image.Subsystem, Image.HoldsAddresses);
    }
    ExpectLoadable(std::filesystem::path(FIXTURE_DIR) / Folder / "RelocationFixture.efi", Machine, 10, true);
  }
}

// The fixture's table at two bases: each entry the address of what it names.
TEST(BuiltImages, TheFixturesAbsoluteAddressesFollowTheBaseAtEachProcessor) {
  for (const std::string &Folder : BuildProcessors()) {
    SCOPED_TRACE(Folder);
    const std::vector<uint8_t> File =
        ReadBytes(std::filesystem::path(FIXTURE_DIR) / Folder / "RelocationFixture.efi");
    const petest::Image I = petest::ReadImage(File);
    ASSERT_EQ(I.Error, "");
    for (const uint64_t Base : {0x10000000ull, 0x7FFF00000000ull}) {
      SCOPED_TRACE(Base);
      const std::vector<uint8_t> Memory = petest::Load(File, I, Base);
      const std::string Marker("RELOCS!", 8);
      const auto Found = std::search(Memory.begin(), Memory.end(), Marker.begin(), Marker.end());
      ASSERT_NE(Found, Memory.end()) << "no table";
      const size_t Table = (size_t)(Found - Memory.begin()) + 8;
      std::vector<uint64_t> Rva;
      for (size_t N = 0; N < 7; N++) Rva.push_back(petest::Get(Memory, Table + 8 * N, 8) - Base);
      const auto NameAt = [&](uint64_t At) {
        return At + 8 <= Memory.size() ? std::string((const char *)Memory.data() + At, 7)
                                       : std::string("outside");
      };
      EXPECT_EQ(NameAt(Rva[0]), "RODATA!");
      EXPECT_EQ(NameAt(Rva[1]), "DATA!!!");
      EXPECT_EQ(Rva[2], Rva[1] + 8) << "a place inside an object";
      EXPECT_EQ(NameAt(Rva[3]), "STRING!");
      const petest::Section *Zeroed = petest::SectionAt(I, Rva[4]);
      ASSERT_NE(Zeroed, nullptr);
      EXPECT_TRUE(Zeroed->Writable()) << Zeroed->Name;
      EXPECT_EQ(Rva[5], Rva[4] + 40);
      EXPECT_EQ(Rva[6], I.Entry) << "the entry point's own address";
    }
  }
}

}  // namespace
