// tav410 rom: packing the build's driver image (and refusing anything else), the output
// folder, and --inspect on the build's own ROMs, signed and unsigned, and on broken ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "OptionRom.h"
#include "PeImage.h"
#include "ToolRunner.h"

namespace {

using tooltest::RunTool;

const std::string kImages = TAV410_IMAGE_DIR;

std::vector<uint8_t> ReadBytes(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char *>(Bytes.data()), (std::streamsize)Bytes.size());
}

TEST(Rom, PacksTheBuiltImageAsATx410OptionRomIntoAFolderItCreates) {
  const std::string Dir = tooltest::FreshDirectory("rom");
  const std::string RomPath = Dir + "/new/folder/Tav410Dxe.rom";
  const tooltest::ToolResult R = RunTool({"rom", "--out", RomPath});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_NE(R.Out.find("vendor 0x1E5C, device 0x0410, class 0x030000, subsystem 11, machine 0x8664"),
            std::string::npos)
      << R.Out;
  // The same bytes the build packs.
  EXPECT_EQ(ReadBytes(RomPath), ReadBytes(kImages + "/Tav410Dxe.rom"));
  std::filesystem::remove_all(Dir);
}

TEST(Rom, RefusesWhatItCannotReadPackOrWriteAndSaysWhy) {
  const std::string Dir = tooltest::FreshDirectory("rom-refused");
  std::filesystem::create_directories(Dir);
  std::ofstream(Dir + "/file") << "x";
  const struct {
    std::vector<std::string> Args;
    std::string Err;
  } Cases[] = {
      {{"rom", "--image", "/nonexistent/Tav410Dxe.efi", "--out", Dir + "/x.rom"},
       "tav410 rom: cannot read /nonexistent/Tav410Dxe.efi: No such file or directory\n"},
      // The probe is an application: firmware would not start it from a ROM.
      {{"rom", "--image", kImages + "/Tav410Probe.efi", "--out", Dir + "/x.rom"},
       "tav410 rom: " + kImages +
           "/Tav410Probe.efi is not an EFI boot-service driver: subsystem 10 (EFI application), not 11 (EFI "
           "boot-service driver)\n"},
      {{"rom", "--image", Dir + "/file", "--out", Dir + "/x.rom"},
       "tav410 rom: " + Dir + "/file is not an EFI boot-service driver: not a PE image (no MZ header)\n"},
      {{"rom", "--out", Dir + "/file/x.rom"},
       "tav410 rom: cannot write to output directory '" + Dir + "/file': Not a directory\n"},
  };
  for (const auto &C : Cases) {
    const tooltest::ToolResult R = RunTool(C.Args);
    EXPECT_EQ(R.ExitCode, 1) << C.Args[2];
    EXPECT_EQ(R.Err, C.Err);
    EXPECT_EQ(R.Out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(Dir + "/x.rom"));
  std::filesystem::remove_all(Dir);
}

// The lines --inspect prints for one of the build's ROMs of Size bytes, its EFI image at
// ImageOffset.
std::vector<std::string> ExpectedInspection(const std::string &Path, size_t Size, size_t ImageOffset,
                                            const std::string &EfiImage) {
  const std::string Blocks = std::to_string(Size / 512) + " blocks (" + std::to_string(Size) + " bytes)";
  char Offset[40];
  std::snprintf(Offset, sizeof(Offset), "0x%04zX", ImageOffset);
  return {
      Path + ": " + std::to_string(Size) + " bytes, 1 image",
      "image 0 at 0x0: " + std::to_string(Size) + " bytes, EFI",
      "  header signature       0xAA55",
      "  initialization size    " + Blocks,
      "  EFI signature          0x0EF1",
      "  subsystem              11 (EFI boot-service driver)",
      "  machine type           0x8664 (x64)",
      "  compression type       0 (uncompressed)",
      "  EFI image offset       " + std::string(Offset),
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
      "  indicator              0x80 (last image)",
      "  max runtime length     0 blocks",
      "  config utility offset  0x0000",
      "  DMTF CLP offset        0x0000",
      "checksum",
      "  EFI image              PE32+, subsystem 11, machine 0x8664, " + EfiImage,
  };
}

// The build makes them; signed ones need sbsign and openssl (scripts/install-deps.sh).
::testing::AssertionResult Built(const std::string &Path) {
  if (std::filesystem::exists(Path)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << Path << " is missing: the build makes it (signed ones need sbsign and "
         << "openssl, scripts/install-deps.sh)";
}

// The ROM at Path holds the image at EfiPath, ending where the ROM image ends.
void ExpectInspection(const std::string &Path, const std::string &EfiPath, const std::string &EfiImage) {
  ASSERT_TRUE(Built(Path));
  const std::vector<uint8_t> Rom = ReadBytes(Path);
  const size_t EfiSize = std::filesystem::file_size(EfiPath);
  ASSERT_LT(EfiSize, Rom.size());
  const tooltest::ToolResult R = RunTool({"rom", "--inspect", Path});
  EXPECT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(R.Err, "");
  std::vector<std::string> Lines = tooltest::SplitLines(R.Out);
  std::vector<std::string> Expected = ExpectedInspection(Path, Rom.size(), Rom.size() - EfiSize, EfiImage);
  uint8_t Sum = 0;
  for (uint8_t Byte : Rom) Sum = (uint8_t)(Sum + Byte);
  char Checksum[80];
  std::snprintf(Checksum, sizeof(Checksum), "  checksum               0x%02X (byte sum of the image)", Sum);
  Expected[Expected.size() - 2] = Checksum;
  EXPECT_EQ(Lines, Expected);
}

TEST(RomInspect, ShowsEveryFieldOfTheBuiltUnsignedRom) {
  ExpectInspection(kImages + "/Tav410Dxe.rom", kImages + "/Tav410Dxe.efi", "unsigned (no certificate table)");
}

TEST(RomInspect, ShowsTheSignedRomsAuthenticodeTable) {
  ASSERT_TRUE(Built(kImages + "/Tav410Dxe.signed.efi"));
  // sbsign appends the table after the unsigned image's bytes, at a multiple of 8.
  const size_t Unsigned = (std::filesystem::file_size(kImages + "/Tav410Dxe.efi") + 7) / 8 * 8;
  const size_t Signed = std::filesystem::file_size(kImages + "/Tav410Dxe.signed.efi");
  char Table[120];
  std::snprintf(Table, sizeof(Table), "signed (Authenticode, certificate table of %zu bytes at 0x%zX)",
                Signed - Unsigned, Unsigned);
  ExpectInspection(kImages + "/Tav410Dxe.signed.rom", kImages + "/Tav410Dxe.signed.efi", Table);
}

// Firmware that checks option-ROM signatures hashes each EFI image up to the end of its ROM
// image: a signed image followed by padding is refused.
TEST(RomInspect, EachSignedImagesCertificateTableReachesTheEndOfItsRomImage) {
  const std::string Path = kImages + "/Tav410Dxe.signed.rom";
  ASSERT_TRUE(Built(Path));
  const std::vector<uint8_t> Rom = ReadBytes(Path);
  const optionrom::InspectResult Chain = optionrom::InspectOptionRom(Rom);
  ASSERT_TRUE(Chain.Ok()) << Chain.Error;
  ASSERT_FALSE(Chain.Images.empty());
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

TEST(RomInspect, ABrokenRomFailsWithTheImageAndTheReason) {
  const std::vector<uint8_t> Good = ReadBytes(kImages + "/Tav410Dxe.rom");
  ASSERT_GT(Good.size(), 0x40u);
  std::vector<uint8_t> NoPcir = Good;
  NoPcir[0x1C] = 'X';
  std::vector<uint8_t> NotLast = Good;
  NotLast[0x1C + 0x15] = 0;  // indicator: more images follow, but none does
  std::vector<uint8_t> Cut(Good.begin(), Good.begin() + 0x200);
  const struct {
    const char *Name;
    std::vector<uint8_t> Rom;
    std::string Reason;
    size_t ImagesShown;
  } Cases[] = {
      {"empty", {}, "image 0 at byte 0: no 0xAA55 expansion ROM signature", 0},
      {"no-pcir", NoPcir, "image 0 at byte 0: no PCIR data structure at the offset the header gives", 0},
      {"cut", Cut,
       "image 0 at byte 0: the PCIR image length (" + std::to_string(Good.size()) +
           " bytes) runs past the end of the ROM",
       0},
      {"not-last", NotLast, "image 0 is not marked as the last, but the ROM ends after it", 1},
  };
  const std::string Dir = tooltest::FreshDirectory("rom-broken");
  std::filesystem::create_directories(Dir);
  for (const auto &C : Cases) {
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

}  // namespace

// tav410 qemu --rom puts a ROM on the TX410 card; what is not one is refused before any
// machine starts (the output folder is not even made).
TEST(QemuRom, RefusesWhatIsNotAnOptionRomWithAnEfiImageBeforeQemuStarts) {
  const std::string Dir = tooltest::FreshDirectory("qemu-rom");
  std::filesystem::create_directories(Dir);
  std::vector<uint8_t> Truncated = ReadBytes(kImages + "/Tav410Dxe.rom");
  Truncated.resize(2048);
  WriteBytes(Dir + "/truncated.rom", Truncated);
  const struct {
    std::string Rom;
    std::string Err;
  } Cases[] = {
      {kImages + "/Tav410Dxe.efi",
       kImages +
           "/Tav410Dxe.efi is not a PCI option ROM: image 0 at byte 0: no 0xAA55 expansion ROM signature"},
      {Dir + "/truncated.rom",
       Dir + "/truncated.rom is not a PCI option ROM: image 0 at byte 0: the PCIR image length "
             "(16896 bytes) runs past the end of the ROM"},
      {Dir + "/missing.rom", "cannot read " + Dir + "/missing.rom: No such file or directory"},
  };
  for (const auto &C : Cases) {
    const tooltest::ToolResult R = RunTool({"qemu", "--rom", C.Rom, "--out", Dir + "/out"});
    EXPECT_EQ(R.ExitCode, 1) << C.Rom;
    EXPECT_EQ(R.Err, "tav410 qemu: " + C.Err + "\n");
    EXPECT_FALSE(std::filesystem::exists(Dir + "/out")) << C.Rom;
  }
  std::filesystem::remove_all(Dir);
}
