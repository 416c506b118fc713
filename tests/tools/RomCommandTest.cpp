// tav410 rom: packing the build's driver images, one per processor, or the images given (and
// refusing anything else), the output folder, and --inspect on the build's own ROMs, signed
// and unsigned, and on broken ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "OptionRom.h"
#include "PeImage.h"
#include "ToolRunner.h"

namespace {

using tooltest::RunTool;

const std::string kImages = TAV410_IMAGE_DIR;

// The images of the build's Tav410Dxe.rom, in its order: x86-64, AArch64, RISC-V 64.
std::vector<std::string> BuildImages() {
  std::vector<std::string> Paths;
  const std::string List = TAV410_ROM_IMAGES;
  for (size_t Begin = 0; Begin < List.size();) {
    const size_t End = std::min(List.find(':', Begin), List.size());
    Paths.push_back(List.substr(Begin, End - Begin));
    Begin = End + 1;
  }
  return Paths;
}
const std::vector<std::string> kBuildImages = BuildImages();

struct Processor {
  uint16_t Machine;
  const char *Name;
};
constexpr Processor kBuildProcessors[] = {{0x8664, "x64"}, {0xAA64, "AArch64"}, {0x5064, "RISC-V 64"}};

std::string SignedTwin(const std::string &EfiPath) {
  return EfiPath.substr(0, EfiPath.size() - 4) + ".signed.efi";
}

std::vector<uint8_t> ReadBytes(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char *>(Bytes.data()), (std::streamsize)Bytes.size());
}

std::string Hex(size_t Value, int Digits) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%0*zX", Digits, Value);
  return Text;
}

// The packer's layout, worked out here: a ROM image of whole blocks with at least 0x40 bytes of
// headers before the EFI image, which ends with it.
size_t RomImageBytes(size_t EfiBytes) {
  return (0x40 + EfiBytes + 511) / 512 * 512;
}

// The x86-64 driver with its machine field set to Machine: a PE32+ boot-service driver for
// another processor, as far as the packer reads; Padding zero bytes after it make it larger.
std::string DriverFor(uint16_t Machine, const std::string &Path, size_t Padding = 0) {
  std::vector<uint8_t> Image = ReadBytes(kBuildImages.at(0));
  Image.resize(Image.size() + Padding, 0);
  const size_t Pe = Image.at(0x3C) | (Image.at(0x3D) << 8);
  Image.at(Pe + 4) = static_cast<uint8_t>(Machine);
  Image.at(Pe + 5) = static_cast<uint8_t>(Machine >> 8);
  WriteBytes(Path, Image);
  return Path;
}

TEST(Rom, PacksTheBuildsImagesAsOneTx410OptionRomIntoAFolderItCreates) {
  const std::string Dir = tooltest::FreshDirectory("rom");
  // A folder as deep as a user's checkout may be: every path is printed whole.
  const std::string RomPath = Dir + "/new/" + std::string(200, 'd') + "/folder/Tav410Dxe.rom";
  const tooltest::ToolResult R = RunTool({"rom", "--out", RomPath});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  // The same bytes the build packs.
  const std::vector<uint8_t> Rom = ReadBytes(RomPath);
  EXPECT_EQ(Rom, ReadBytes(kImages + "/Tav410Dxe.rom"));
  std::vector<std::string> Expected = {
      RomPath + ": " + std::to_string(Rom.size()) + " bytes, " + std::to_string(kBuildImages.size()) +
      (kBuildImages.size() == 1 ? " image" : " images") + ", vendor 0x1E5C, device 0x0410, class 0x030000"};
  size_t Start = 0;
  for (size_t I = 0; I < kBuildImages.size(); I++) {
    const size_t Efi = std::filesystem::file_size(kBuildImages[I]);
    const size_t Bytes = RomImageBytes(Efi);
    Expected.push_back("  image " + std::to_string(I) + " at " + Hex(Start, 4) + ": " +
                       kBuildProcessors[I].Name + " (machine " + Hex(kBuildProcessors[I].Machine, 4) +
                       "), subsystem 11, " + std::to_string(Bytes / 512) + " blocks, EFI image at " +
                       Hex(Bytes - Efi, 4) + (I + 1 == kBuildImages.size() ? ", last image" : "") +
                       ", from " + kBuildImages[I]);
    Start += Bytes;
  }
  EXPECT_EQ(tooltest::SplitLines(R.Out), Expected);
  std::filesystem::remove_all(Dir);
}

// Without --out the ROM goes where the other commands put their output, out/, and nowhere else.
TEST(Rom, WritesOutTav410DxeRomWithoutOut) {
  const std::string Dir = tooltest::FreshDirectory("rom-default");
  std::filesystem::create_directories(Dir);
  const std::filesystem::path Before = std::filesystem::current_path();
  std::filesystem::current_path(Dir);
  const tooltest::ToolResult R = RunTool({"rom"});
  std::filesystem::current_path(Before);
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(tooltest::SplitLines(R.Out).at(0).rfind("out/Tav410Dxe.rom: ", 0), 0u) << R.Out;
  EXPECT_EQ(ReadBytes(Dir + "/out/Tav410Dxe.rom"), ReadBytes(kImages + "/Tav410Dxe.rom"));
  std::vector<std::string> Written;
  for (const auto &Entry : std::filesystem::recursive_directory_iterator(Dir))
    Written.push_back(std::filesystem::relative(Entry.path(), Dir).string());
  std::sort(Written.begin(), Written.end());
  EXPECT_EQ(Written, (std::vector<std::string>{"out", "out/Tav410Dxe.rom"}));
  std::filesystem::remove_all(Dir);
}

// The images given, in their order; --inspect says which processor each is for.
TEST(Rom, PacksTheImagesGivenInTheirOrderAndInspectNamesEachOnesProcessor) {
  const std::string Dir = tooltest::FreshDirectory("rom-given");
  std::filesystem::create_directories(Dir);
  const std::string AArch64 = DriverFor(0xAA64, Dir + "/aa64.efi");
  const std::string X64 = kBuildImages.at(0);
  const size_t Efi = std::filesystem::file_size(X64), Bytes = RomImageBytes(Efi);
  const std::string RomPath = Dir + "/two.rom";
  const tooltest::ToolResult R = RunTool({"rom", AArch64, X64, "--out", RomPath});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const std::string Layout = std::to_string(Bytes / 512) + " blocks, EFI image at " + Hex(Bytes - Efi, 4);
  EXPECT_EQ(
      tooltest::SplitLines(R.Out),
      (std::vector<std::string>{
          RomPath + ": " + std::to_string(2 * Bytes) +
              " bytes, 2 images, vendor 0x1E5C, device 0x0410, class "
              "0x030000",
          "  image 0 at 0x0000: AArch64 (machine 0xAA64), subsystem 11, " + Layout + ", from " + AArch64,
          "  image 1 at " + Hex(Bytes, 4) + ": x64 (machine 0x8664), subsystem 11, " + Layout +
              ", last image, from " + X64,
      }));

  const tooltest::ToolResult Inspected = RunTool({"rom", "--inspect", RomPath});
  ASSERT_EQ(Inspected.ExitCode, 0) << Inspected.Err;
  std::vector<std::string> Titles, Indicators;
  for (const std::string &Line : tooltest::SplitLines(Inspected.Out)) {
    if (Line.rfind("image ", 0) == 0) Titles.push_back(Line);
    if (Line.rfind("  indicator", 0) == 0) Indicators.push_back(Line);
  }
  const std::string Size = std::to_string(Bytes) + " bytes";
  EXPECT_EQ(Titles,
            (std::vector<std::string>{"image 0 at 0x0: " + Size + ", EFI, for AArch64",
                                      "image 1 at " + Hex(Bytes, 1) + ": " + Size + ", EFI, for x64"}));
  EXPECT_EQ(Indicators, (std::vector<std::string>{"  indicator              0x00 (more images follow)",
                                                  "  indicator              0x80 (last image)"}));
  std::filesystem::remove_all(Dir);
}

TEST(Rom, RefusesWhatItCannotReadPackOrWriteAndSaysWhy) {
  const std::string Dir = tooltest::FreshDirectory("rom-refused");
  std::filesystem::create_directories(Dir);
  std::ofstream(Dir + "/file") << "x";
  std::ofstream(Dir + "/empty.efi");
  const std::string Ia32 = DriverFor(0x014C, Dir + "/ia32.efi");
  const std::string X64 = kBuildImages.at(0);
  const std::string RiscV64 = DriverFor(0x5064, Dir + "/riscv64.efi");
  const std::string AlsoRiscV64 = DriverFor(0x5064, Dir + "/riscv64-too.efi");
  const std::string Probe = (std::filesystem::path(X64).parent_path() / "Tav410Probe.efi").string();
  const std::string Out = Dir + "/x.rom";
  const struct {
    std::vector<std::string> Args;
    std::string Err;
  } Cases[] = {
      {{"rom", "/nonexistent/Tav410Dxe.efi", "--out", Out},
       "cannot read /nonexistent/Tav410Dxe.efi: No such file or directory"},
      // The probe is an application: firmware would not start it from a ROM.
      {{"rom", X64, Probe, "--out", Out},
       Probe + " cannot go into the option ROM: subsystem 10 (EFI application), not 11 (EFI boot-service "
               "driver)"},
      {{"rom", Dir + "/file", "--out", Out},
       Dir + "/file cannot go into the option ROM: not a PE image (no MZ header)"},
      {{"rom", Dir + "/empty.efi", "--out", Out}, Dir + "/empty.efi is empty: no driver image in it"},
      {{"rom", Ia32, "--out", Out},
       Ia32 + " cannot go into the option ROM: machine 0x014C (IA-32), not 0x8664 (x64), 0xAA64 (AArch64) or "
              "0x5064 (RISC-V 64)"},
      {{"rom", X64, X64, "--out", Out},
       X64 + " and " + X64 + " are both for x64 (machine 0x8664): a ROM holds one image per processor"},
      {{"rom", X64, RiscV64, AlsoRiscV64, "--out", Out},
       RiscV64 + " and " + AlsoRiscV64 +
           " are both for RISC-V 64 (machine 0x5064): a ROM holds one image per processor"},
      {{"rom", "--out", Dir + "/file/x.rom"},
       "cannot write to output directory '" + Dir + "/file': Not a directory"},
  };
  for (const auto &C : Cases) {
    const tooltest::ToolResult R = RunTool(C.Args);
    EXPECT_EQ(R.ExitCode, 1) << C.Args[1];
    EXPECT_EQ(R.Err, "tav410 rom: " + C.Err + "\n");
    EXPECT_EQ(R.Out, "");
    EXPECT_FALSE(std::filesystem::exists(Out)) << C.Args[1];
  }
  std::filesystem::remove_all(Dir);
}

// A ROM must fit the card's ROM BAR: 64 KiB unless --bar-size says otherwise; one past 64 KiB
// packs only for a larger BAR asked for, with a warning that names the limit.
TEST(Rom, ARomPastTheRomBarIsRefusedAndPastTheCommonSizeWarned) {
  const std::string Dir = tooltest::FreshDirectory("rom-size");
  std::filesystem::create_directories(Dir);
  // Two drivers 20 KiB larger than the x86-64 one: a ROM past 64 KiB, within 128 KiB.
  const std::string Large = DriverFor(0x8664, Dir + "/x64.efi", 20480);
  const std::string AlsoLarge = DriverFor(0x5064, Dir + "/riscv64.efi", 20480);
  const size_t Bytes = 2 * RomImageBytes(std::filesystem::file_size(Large));
  const std::string Out = Dir + "/large.rom";
  const std::string Past = "tav410 rom: the ROM would be " + std::to_string(Bytes) + " bytes, more than the ";
  const struct {
    std::vector<std::string> Args;
    int ExitCode;
    std::string Err;
  } Cases[] = {
      {{"rom", Large, AlsoLarge, "--out", Out},
       1,
       Past + "65536 bytes (64 KiB) ROM BAR it is packed for (a card with a larger one: --bar-size)\n"},
      {{"rom", Large, AlsoLarge, "--out", Out, "--bar-size", "64K"},
       1,
       Past + "65536 bytes (64 KiB) ROM BAR it is packed for\n"},
      {{"rom", Large, AlsoLarge, "--out", Out, "--bar-size", "131072"},
       0,
       "tav410 rom: warning: the ROM is " + std::to_string(Bytes) +
           " bytes, more than the 65536 bytes (64 KiB) ROM BAR most cards decode: only a card whose ROM BAR "
           "is "
           "131072 bytes (128 KiB) or larger shows it whole\n"},
  };
  for (const auto &C : Cases) {
    const tooltest::ToolResult R = RunTool(C.Args);
    EXPECT_EQ(R.ExitCode, C.ExitCode) << C.Args.back();
    EXPECT_EQ(R.Err, C.Err);
    EXPECT_EQ(std::filesystem::exists(Out), C.ExitCode == 0) << C.Args.back();
    if (C.ExitCode == 0) EXPECT_EQ(std::filesystem::file_size(Out), Bytes);
  }
  std::filesystem::remove_all(Dir);
}

// The build makes them; signed ones need sbsign and openssl (scripts/install-deps.sh).
::testing::AssertionResult Built(const std::string &Path) {
  if (std::filesystem::exists(Path)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << Path << " is missing: the build makes it (signed ones need sbsign and "
         << "openssl, scripts/install-deps.sh)";
}

// The lines --inspect prints for a ROM of the build's images (EfiPaths, in order), each EFI
// image ending where its ROM image ends; Signature(I) is what the last line says of image I.
template <typename SignatureText>
void ExpectInspection(const std::string &Path, const std::vector<std::string> &EfiPaths,
                      SignatureText Signature) {
  ASSERT_TRUE(Built(Path));
  const std::vector<uint8_t> Rom = ReadBytes(Path);
  std::vector<std::string> Expected = {Path + ": " + std::to_string(Rom.size()) + " bytes, " +
                                       std::to_string(EfiPaths.size()) +
                                       (EfiPaths.size() == 1 ? " image" : " images")};
  size_t Start = 0;
  for (size_t I = 0; I < EfiPaths.size(); I++) {
    ASSERT_TRUE(Built(EfiPaths[I]));
    const size_t Efi = std::filesystem::file_size(EfiPaths[I]), Bytes = RomImageBytes(Efi);
    ASSERT_LE(Start + Bytes, Rom.size());
    const bool Last = I + 1 == EfiPaths.size();
    const std::string Blocks = std::to_string(Bytes / 512) + " blocks (" + std::to_string(Bytes) + " bytes)";
    const std::string Machine = Hex(kBuildProcessors[I].Machine, 4);
    uint8_t Sum = 0;
    for (size_t B = Start; B < Start + Bytes; B++) Sum = (uint8_t)(Sum + Rom[B]);
    const std::vector<std::string> Lines = {
        "image " + std::to_string(I) + " at " + Hex(Start, 1) + ": " + std::to_string(Bytes) +
            " bytes, EFI, for " + kBuildProcessors[I].Name,
        "  header signature       0xAA55",
        "  initialization size    " + Blocks,
        "  EFI signature          0x0EF1",
        "  subsystem              11 (EFI boot-service driver)",
        "  machine type           " + Machine + " (" + kBuildProcessors[I].Name + ")",
        "  compression type       0 (uncompressed)",
        "  EFI image offset       " + Hex(Bytes - Efi, 4),
        "  PCIR offset            0x001C",
        "  PCIR signature         \"PCIR\"",
        "  vendor                 0x1E5C",
        "  device                 0x0410",
        "  device list offset     0x0000",
        "  PCIR length            28 bytes",
        "  PCIR revision          3",
        "  class code             0x030000",
        "  image length           " + Blocks,
        "  code revision          0x0000",
        "  code type              3 (EFI)",
        Last ? "  indicator              0x80 (last image)"
             : "  indicator              0x00 (more images follow)",
        "  max runtime length     0 blocks",
        "  config utility offset  0x0000",
        "  DMTF CLP offset        0x0000",
        "  checksum               " + Hex(Sum, 2) +
            " (the image's bytes summed; UEFI firmware does not check it, only a legacy BIOS image must sum "
            "to 0x00)",
        "  EFI image              PE32+, subsystem 11, machine " + Machine + ", " + Signature(I),
    };
    Expected.insert(Expected.end(), Lines.begin(), Lines.end());
    Start += Bytes;
  }
  EXPECT_EQ(Start, Rom.size());
  const tooltest::ToolResult R = RunTool({"rom", "--inspect", Path});
  EXPECT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(R.Err, "");
  EXPECT_EQ(tooltest::SplitLines(R.Out), Expected);
}

TEST(RomInspect, ShowsEveryFieldOfEachImageOfTheBuiltUnsignedRom) {
  // One image for each processor the build makes the driver for.
  ASSERT_EQ(kBuildImages.size(), std::size(kBuildProcessors));
  ExpectInspection(kImages + "/Tav410Dxe.rom", kBuildImages,
                   [](size_t) { return std::string("unsigned (no certificate table)"); });
}

TEST(RomInspect, ShowsTheSignedRomsAuthenticodeTables) {
  std::vector<std::string> Signed;
  for (const std::string &Path : kBuildImages) Signed.push_back(SignedTwin(Path));
  ExpectInspection(kImages + "/Tav410Dxe.signed.rom", Signed, [](size_t I) {
    // sbsign appends the table after the unsigned image's bytes, at a multiple of 8.
    const size_t Unsigned = (std::filesystem::file_size(kBuildImages[I]) + 7) / 8 * 8;
    const size_t Table = std::filesystem::file_size(SignedTwin(kBuildImages[I])) - Unsigned;
    return "signed (Authenticode, certificate table of " + std::to_string(Table) + " bytes at " +
           Hex(Unsigned, 4) + ")";
  });
}

// Firmware that checks option-ROM signatures hashes each EFI image up to the end of its ROM
// image: a signed image followed by padding is refused.
TEST(RomInspect, EachSignedImagesCertificateTableReachesTheEndOfItsRomImage) {
  const std::string Path = kImages + "/Tav410Dxe.signed.rom";
  ASSERT_TRUE(Built(Path));
  const std::vector<uint8_t> Rom = ReadBytes(Path);
  const optionrom::InspectResult Chain = optionrom::InspectOptionRom(Rom);
  ASSERT_TRUE(Chain.Ok()) << Chain.Error;
  ASSERT_EQ(Chain.Images.size(), kBuildImages.size());
  for (const optionrom::RomDescription &Image : Chain.Images) {
    const std::vector<uint8_t> Efi = optionrom::EfiImageBytes(Rom, Image);
    optionrom::PeImageFacts Facts;
    ASSERT_EQ(optionrom::ReadPeImageFacts(Efi, Facts), "") << "image at " << Image.Start;
    EXPECT_TRUE(optionrom::DescribeSignature(Efi, Facts).Signed) << "image at " << Image.Start;
    EXPECT_EQ(Image.Start + Image.EfiImageOffset + Facts.CertificateTableOffset + Facts.CertificateTableSize,
              Image.Start + Image.ImageBlocks * 512u)
        << "image at " << Image.Start;
  }
}

// A two-image ROM (x86-64, then the x86-64 driver marked AArch64) packed by the tool, broken
// in each way a chain breaks; Second is where its second image starts.
struct BrokenRom {
  const char *Name;
  std::vector<uint8_t> Rom;
  std::string Reason;
  size_t ImagesShown;  // by --inspect, before the fault
};
std::vector<BrokenRom> BrokenRoms(const std::string &Dir) {
  const std::string Path = Dir + "/two.rom";
  const tooltest::ToolResult R =
      RunTool({"rom", kBuildImages.at(0), DriverFor(0xAA64, Dir + "/aa64.efi"), "--out", Path});
  EXPECT_EQ(R.ExitCode, 0) << R.Err;
  const std::vector<uint8_t> Good = ReadBytes(Path);
  const size_t Second = Good.size() / 2;
  const std::string At = "image 1 at byte " + std::to_string(Second) + " (AArch64)";
  std::vector<uint8_t> NoPcir = Good;
  NoPcir[Second + 0x1C] = 'X';
  std::vector<uint8_t> NotLast = Good;
  NotLast[Second + 0x1C + 0x15] = 0;  // indicator: more images follow, but none does
  std::vector<uint8_t> Cut(Good.begin(), Good.begin() + Second + 0x200);
  std::vector<uint8_t> FirstTooLong = Good;
  FirstTooLong[0x1C + 0x11] = 0x7F;  // image length: 0x7Fxx blocks
  return {
      {"empty", {}, "image 0 at byte 0: no 0xAA55 expansion ROM signature", 0},
      {"no-pcir", NoPcir, At + ": no PCIR data structure at the offset the header gives", 1},
      {"cut", Cut,
       At + ": the PCIR image length (" + std::to_string(Second) + " bytes) runs past the end of the ROM", 1},
      {"first-too-long", FirstTooLong,
       "image 0 at byte 0 (x64): the PCIR image length (" +
           std::to_string((0x7F00 + (Good[0x1C + 0x10])) * 512) + " bytes) runs past the end of the ROM",
       0},
      {"not-last", NotLast, At + " is not marked as the last, but the ROM ends after it", 2},
  };
}

TEST(RomInspect, ABrokenChainFailsNamingTheImageAtFault) {
  const std::string Dir = tooltest::FreshDirectory("rom-broken");
  std::filesystem::create_directories(Dir);
  for (const BrokenRom &C : BrokenRoms(Dir)) {
    const std::string Path = Dir + "/" + C.Name + ".rom";
    WriteBytes(Path, C.Rom);
    const tooltest::ToolResult R = RunTool({"rom", "--inspect", Path});
    EXPECT_EQ(R.ExitCode, 1) << C.Name;
    EXPECT_EQ(R.Err, "tav410 rom: " + Path + ": " + C.Reason + "\n");
    size_t Shown = 0;
    for (const std::string &Line : tooltest::SplitLines(R.Out)) Shown += Line.rfind("image ", 0) == 0;
    EXPECT_EQ(Shown, C.ImagesShown) << C.Name;
  }
  EXPECT_EQ(RunTool({"rom", "--inspect", Dir + "/none.rom"}).Err,
            "tav410 rom: cannot read " + Dir + "/none.rom: No such file or directory\n");
  std::filesystem::remove_all(Dir);
}

// tav410 qemu --rom puts a ROM on the TX410 card; what is not one, or a broken chain, is
// refused before any machine starts (the output folder is not even made).
TEST(QemuRom, RefusesWhatIsNotAnOptionRomOrABrokenChainBeforeQemuStarts) {
  const std::string Dir = tooltest::FreshDirectory("qemu-rom");
  std::filesystem::create_directories(Dir);
  struct Case {
    std::string Rom;
    std::string Err;
  };
  std::vector<Case> Cases = {
      {kBuildImages.at(0),
       kBuildImages.at(0) + " is not a PCI option ROM: image 0 at byte 0: no 0xAA55 expansion ROM signature"},
      {Dir + "/missing.rom", "cannot read " + Dir + "/missing.rom: No such file or directory"},
  };
  for (const BrokenRom &C : BrokenRoms(Dir)) {
    const std::string Path = Dir + "/" + C.Name + ".rom";
    WriteBytes(Path, C.Rom);
    Cases.push_back({Path, Path + " is not a PCI option ROM: " + C.Reason});
  }
  for (const Case &C : Cases) {
    const tooltest::ToolResult R = RunTool({"qemu", "--rom", C.Rom, "--out", Dir + "/out"});
    EXPECT_EQ(R.ExitCode, 1) << C.Rom;
    EXPECT_EQ(R.Err, "tav410 qemu: " + C.Err + "\n");
    EXPECT_FALSE(std::filesystem::exists(Dir + "/out")) << C.Rom;
  }
  std::filesystem::remove_all(Dir);
}

}  // namespace
