/*
 * Packs synthetic PE images into PCI option ROMs and checks the bytes at fixed offsets, then feeds
 * whole and damaged ROMs to the code that describes and walks them. FakePeImage supplies the input
 * to nearly every test, and the Read and Write helpers look at or alter single little-endian
 * fields, so the expected layout is spelled out here and not taken from the packer. Results carry
 * an error text that is empty on success; many checks compare that text word for word, so
 * rewording a message means changing it here too.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "OptionRom.h"
#include "PeImage.h"

namespace {

// Reads Size bytes, lowest first, so 55 AA at offset 0 gives 0xAA55. Size may be at most 4, and
// at() throws if the field runs past the end, so a ROM that is too short ends the test instead of
// giving a stray value.
uint32_t Read(const std::vector<uint8_t> &Bytes, size_t Offset, size_t Size) {
  uint32_t Value = 0;
  for (size_t I = 0; I < Size; I++) {
    Value |= static_cast<uint32_t>(Bytes.at(Offset + I)) << (8 * I);
  }
  return Value;
}

// The counterpart of Read: stores the low Size bytes of Value and drops the rest. It doesn't grow
// the vector, which must already hold the whole field.
void Write(std::vector<uint8_t> &Bytes, size_t Offset, size_t Size, uint32_t Value) {
  for (size_t I = 0; I < Size; I++) {
    Bytes.at(Offset + I) = static_cast<uint8_t>(Value >> (8 * I));
  }
}

// The smallest file the packer reads as a PE32+ image: DOS stub pointing at a PE header at
// 0x80, COFF machine, optional-header magic and subsystem; the rest is a marker pattern.
std::vector<uint8_t> FakePeImage(size_t Size, uint16_t Subsystem = 11, uint16_t Magic = 0x20B,
                                 uint16_t Machine = 0x8664) {
  // The buffer starts with at least 0x100 bytes so that the header writes below fit, the last of
  // which ends at 0xDE. The final resize then cuts it to the size asked for, which is how a caller
  // gets an image with a truncated header.
  std::vector<uint8_t> Image(std::max<size_t>(Size, 0x100));
  for (size_t I = 0; I < Image.size(); I++) {
    // The pattern repeats only after 256 bytes, so an image copied to a place a few bytes off
    // doesn't compare equal.
    Image[I] = static_cast<uint8_t>(0x11 + I * 7);
  }
  Image[0] = 'M';
  Image[1] = 'Z';
  Write(Image, 0x3C, 4, 0x80);
  Write(Image, 0x80, 4, 0x00004550);  // "PE\0\0"
  // The COFF header follows the 4-byte signature at 0x84, and the optional header follows its 20
  // bytes at 0x98. The subsystem lies 68 bytes into the latter.
  Write(Image, 0x84, 2, Machine);
  Write(Image, 0x98, 2, Magic);
  Write(Image, 0x98 + 68, 2, Subsystem);
  Image.resize(Size);
  return Image;
}

// A ROM of one image.
optionrom::PackResult PackOne(const std::vector<uint8_t> &Image,
                              const optionrom::RomIdentity &Identity = {}) {
  // The name matters: the refusal test expects each error to start with it.
  return optionrom::PackEfiOptionRom({{"driver.efi", Image}}, Identity);
}

TEST(OptionRomPack, HeaderAndPcirFieldsOfADriverImage) {
  const std::vector<uint8_t> Image = FakePeImage(1000);
  const optionrom::PackResult Packed = PackOne(Image);
  ASSERT_TRUE(Packed.Ok()) << Packed.Error;
  const std::vector<uint8_t> &Rom = Packed.Rom;
  // 0x40 + 1000 bytes round up to three 512-byte blocks; the image fills the last 1000.
  ASSERT_EQ(Rom.size(), 1536u);
  // This is 536, so the 480 bytes from the end of the PCIR at 0x38 up to the image must be zero,
  // as the loop at the end checks.
  const size_t ImageAt = 1536 - 1000;

  struct Field {
    const char *Name;
    size_t Offset, Size;
    uint32_t Expected;
  };
  // Offsets written as 0x1C plus something are relative to the PCIR. Both size fields count
  // 512-byte blocks, not bytes. The vendor, device and class values are what a default RomIdentity
  // gives, and the indicator 0x80 marks the last image.
  const Field Fields[] = {
      {"signature", 0x00, 2, 0xAA55},           {"initialization size", 0x02, 2, 3},
      {"EFI signature", 0x04, 4, 0x0EF1},       {"subsystem", 0x08, 2, 11},
      {"machine type", 0x0A, 2, 0x8664},        {"compression type", 0x0C, 2, 0},
      {"EFI image offset", 0x16, 2, ImageAt},   {"PCIR offset", 0x18, 2, 0x1C},
      {"PCIR signature", 0x1C, 4, 0x52494350},  // "PCIR"
      {"vendor", 0x1C + 0x04, 2, 0x1E5C},       {"device", 0x1C + 0x06, 2, 0x0410},
      {"PCIR length", 0x1C + 0x0A, 2, 0x1C},    {"PCIR revision", 0x1C + 0x0C, 1, 3},
      {"class code", 0x1C + 0x0D, 3, 0x030000}, {"image length", 0x1C + 0x10, 2, 3},
      {"code type", 0x1C + 0x14, 1, 3},         {"indicator", 0x1C + 0x15, 1, 0x80},
  };
  for (const Field &F : Fields) {
    EXPECT_EQ(Read(Rom, F.Offset, F.Size), F.Expected) << F.Name;
  }
  EXPECT_TRUE(std::equal(Image.begin(), Image.end(), Rom.begin() + ImageAt)) << "image copied unchanged";
  // The padding lies between the PCIR and the image: nothing follows the image.
  for (size_t I = 0x1C + 0x1C; I < ImageAt; I++) {
    ASSERT_EQ(Rom[I], 0) << "padding at " << I;
  }
}

// Each pair of sizes sits on either side of a block boundary. With 449 bytes, 0x40 + 449 = 513
// needs a second block, and the image then starts at 1024 - 449 = 575.
TEST(OptionRomPack, SizeRoundsUpToWholeBlocks) {
  struct Case {
    size_t ImageSize;
    size_t Blocks;
  };
  // 448 bytes fill the first block exactly behind the 0x40 bytes of headers.
  for (const Case &C : {Case{448, 1}, Case{449, 2}, Case{960, 2}, Case{961, 3}}) {
    const optionrom::PackResult Packed = PackOne(FakePeImage(C.ImageSize));
    ASSERT_TRUE(Packed.Ok()) << Packed.Error;
    EXPECT_EQ(Packed.Rom.size(), C.Blocks * 512) << C.ImageSize;
    EXPECT_EQ(Read(Packed.Rom, 0x02, 2), C.Blocks) << C.ImageSize;
    EXPECT_EQ(Read(Packed.Rom, 0x1C + 0x10, 2), C.Blocks) << C.ImageSize;
    EXPECT_EQ(Read(Packed.Rom, 0x16, 2), C.Blocks * 512 - C.ImageSize) << C.ImageSize;
  }
}

// Vendor, device and class must follow the identity passed in, while subsystem and machine must
// follow the PE header. Subsystem 12 is accepted here although CheckBootServiceDriver refuses it:
// the packer itself takes a wider range of EFI images.
TEST(OptionRomPack, IdentityAndPeFactsComeFromTheirSources) {
  optionrom::RomIdentity Identity;
  Identity.VendorId = 0x8086;
  Identity.DeviceId = 0x100E;
  Identity.ClassCode = 0x020000;
  const optionrom::PackResult Packed =
      PackOne(FakePeImage(600, /*Subsystem=*/12, 0x20B, /*Machine=*/0xAA64), Identity);
  ASSERT_TRUE(Packed.Ok()) << Packed.Error;
  EXPECT_EQ(Read(Packed.Rom, 0x08, 2), 12u);
  EXPECT_EQ(Read(Packed.Rom, 0x0A, 2), 0xAA64u);
  EXPECT_EQ(Read(Packed.Rom, 0x1C + 0x04, 2), 0x8086u);
  EXPECT_EQ(Read(Packed.Rom, 0x1C + 0x06, 2), 0x100Eu);
  EXPECT_EQ(Read(Packed.Rom, 0x1C + 0x0D, 3), 0x020000u);
}

TEST(OptionRomPack, RefusesWhatIsNotAPe32PlusEfiImage) {
  std::vector<uint8_t> NoMz = FakePeImage(600);
  NoMz[0] = 'X';
  std::vector<uint8_t> NoPeSignature = FakePeImage(600);
  // Offset 0x81 is the E of the PE signature, so the MZ check passes and the signature check has
  // to catch this one.
  NoPeSignature[0x81] = 'X';
  std::vector<uint8_t> PeOutsideFile = FakePeImage(600);
  // An offset this close to 4 GiB would wrap if the bounds check added a header size to it in 32
  // bits.
  Write(PeOutsideFile, 0x3C, 4, 0xFFFFFFF0);
  // The last entry is 32 MiB, which with its headers needs 0x10001 blocks, more than the 16-bit
  // block count can hold.
  const std::vector<uint8_t> Cases[] = {
      {},
      std::vector<uint8_t>(0x3F, 0),
      NoMz,
      NoPeSignature,
      PeOutsideFile,
      FakePeImage(0x98 + 69),  // cut inside the subsystem field
      FakePeImage(600, 11, /*PE32*/ 0x10B),
      FakePeImage(600, /*console*/ 3),
      std::vector<uint8_t>(FakePeImage(0x10000 * 512)),  // one block too many
  };
  for (size_t I = 0; I < std::size(Cases); I++) {
    const optionrom::PackResult Packed = PackOne(Cases[I]);
    // Searching backwards from position 0 makes this a prefix test: the error must begin with the
    // file name, whatever reason follows.
    EXPECT_EQ(Packed.Error.rfind("driver.efi: ", 0), 0u) << "case " << I << ": " << Packed.Error;
    EXPECT_TRUE(Packed.Rom.empty()) << "case " << I;
  }
}

// One image per processor, each with its own header and PCIR, in the order given; only the
// last is flagged last, and each EFI image ends exactly where its ROM image ends.
TEST(OptionRomPack, ChainsOneImagePerProcessorInTheOrderGiven) {
  // Blocks is the expected size of the ROM image, (0x40 + Size) / 512 rounded up: 16384 bytes give
  // 16448, which is 33 blocks.
  struct Image {
    uint16_t Machine;
    size_t Size;
    size_t Blocks;
  };
  const std::vector<Image> Cases[] = {
      {{0x8664, 1000, 3}},
      {{0x8664, 16384, 33}, {0xAA64, 17152, 34}},
      {{0xAA64, 448, 1}, {0x8664, 449, 2}},  // 448 bytes fill a block behind the 0x40 of headers
      {{0x8664, 600, 2}, {0xAA64, 2000, 5}, {0x5064, 512, 2}},
  };
  for (const std::vector<Image> &Case : Cases) {
    std::vector<optionrom::EfiImageFile> Files;
    for (const Image &I : Case) {
      Files.push_back({"machine" + std::to_string(I.Machine), FakePeImage(I.Size, 11, 0x20B, I.Machine)});
    }
    const optionrom::PackResult Packed = optionrom::PackEfiOptionRom(Files, {});
    ASSERT_TRUE(Packed.Ok()) << Packed.Error;
    const std::vector<uint8_t> &Rom = Packed.Rom;
    size_t Start = 0;
    for (size_t N = 0; N < Case.size(); N++) {
      const std::string Where = std::to_string(Case.size()) + " images, image " + std::to_string(N);
      const size_t Bytes = Case[N].Blocks * 512;
      // Stops before the checks below, above all the std::equal, could run past the end of a ROM
      // that came out too short.
      ASSERT_LE(Start + Bytes, Rom.size()) << Where;
      EXPECT_EQ(Read(Rom, Start + 0x00, 2), 0xAA55u) << Where;
      EXPECT_EQ(Read(Rom, Start + 0x02, 2), Case[N].Blocks) << Where;
      EXPECT_EQ(Read(Rom, Start + 0x0A, 2), Case[N].Machine) << Where;
      EXPECT_EQ(Read(Rom, Start + 0x16, 2), Bytes - Case[N].Size) << Where;
      EXPECT_EQ(Read(Rom, Start + 0x18, 2), 0x1Cu) << Where;
      EXPECT_EQ(Read(Rom, Start + 0x1C, 4), 0x52494350u) << Where;
      EXPECT_EQ(Read(Rom, Start + 0x1C + 0x10, 2), Case[N].Blocks) << Where;
      // Bit 7 of the indicator may be set only in the final image, since a reader stops its walk
      // there.
      EXPECT_EQ(Read(Rom, Start + 0x1C + 0x15, 1), N + 1 == Case.size() ? 0x80u : 0u) << Where;
      EXPECT_TRUE(std::equal(Files[N].Bytes.begin(), Files[N].Bytes.end(),
                             Rom.begin() + Start + Bytes - Case[N].Size))
          << Where;
      // Each image starts where the one before it ends. In the second case that is 33 * 512 =
      // 16896, and the total checked after the loop is 34304, which leaves no room for a gap or a
      // tail.
      Start += Bytes;
    }
    EXPECT_EQ(Rom.size(), Start);
    // This local hides the Read helper for the rest of the loop body, so field checks have to come
    // before it.
    const optionrom::InspectResult Read = optionrom::InspectOptionRom(Rom);
    ASSERT_TRUE(Read.Ok()) << Read.Error;
    EXPECT_EQ(Read.Images.size(), Case.size());
  }
}

// The two files for one processor needn't be neighbours: a.efi and c.efi clash across b.efi. An
// empty file is reported under its own name, while an empty list has no file to name.
TEST(OptionRomPack, RefusesNoImageAndTwoForOneProcessorNamingThem) {
  const std::vector<uint8_t> X64 = FakePeImage(600), AArch64 = FakePeImage(600, 11, 0x20B, 0xAA64);
  const struct {
    std::vector<optionrom::EfiImageFile> Files;
    std::string Error;
  } Cases[] = {
      {{}, "no EFI image to pack"},
      {{{"a.efi", X64}, {"b.efi", AArch64}, {"c.efi", X64}},
       "a.efi and c.efi are both for x64 (machine 0x8664): a ROM holds one image per processor"},
      {{{"a.efi", X64}, {"b.efi", {}}}, "b.efi: not a PE image (no MZ header)"},
  };
  for (const auto &C : Cases) {
    const optionrom::PackResult Packed = optionrom::PackEfiOptionRom(C.Files, {});
    EXPECT_EQ(Packed.Error, C.Error);
    EXPECT_TRUE(Packed.Rom.empty()) << C.Error;
  }
}

// A ROM fills at most the ROM BAR it is packed for; past the common 64 KiB only with a warning.
TEST(OptionRomPack, TheRomFitsItsRomBarAndPastTheCommonSizeIsWarned) {
  // The limit applies to the ROM after rounding up to blocks. 65472 bytes plus 0x40 fill 64 KiB
  // exactly; one byte more takes a 129th block, 66048 bytes, which is an error for a 64 KiB BAR
  // but only a warning for a 128 KiB one.
  const struct {
    size_t EfiBytes;  // one image: 0x40 bytes of headers and the EFI image, in 512-byte blocks
    size_t RomBarBytes;
    std::string Error, Warning;
  } Cases[] = {
      {65536 - 0x40, 65536, "", ""},
      {65536 - 0x40 + 1, 65536,
       "the ROM would be 66048 bytes, more than the 65536 bytes (64 KiB) ROM BAR it is packed for", ""},
      {65536 - 0x40 + 1, 131072, "",
       "the ROM is 66048 bytes, more than the 65536 bytes (64 KiB) ROM BAR most cards decode: only a card "
       "whose "
       "ROM BAR is 131072 bytes (128 KiB) or larger shows it whole"},
      {2048 - 0x40 + 1, 2048,
       "the ROM would be 2560 bytes, more than the 2048 bytes (2 KiB) ROM BAR it is packed for", ""},
  };
  for (const auto &C : Cases) {
    const optionrom::PackResult Packed =
        optionrom::PackEfiOptionRom({{"driver.efi", FakePeImage(C.EfiBytes)}}, {}, C.RomBarBytes);
    EXPECT_EQ(Packed.Error, C.Error) << C.EfiBytes;
    EXPECT_EQ(Packed.Warning, C.Warning) << C.EfiBytes;
    // A ROM is missing exactly when there is an error; a warning still comes with a ROM.
    EXPECT_EQ(Packed.Rom.empty(), !C.Error.empty()) << C.EfiBytes;
  }
  size_t Bytes = 0;
  // A size of 0 here stands for a text that must be refused. Accepted are powers of two from 2 KiB
  // to 16 MiB, in decimal, with an optional K in either case; 96K, hexadecimal and a bare K are
  // not.
  const struct {
    const char *Text;
    size_t Bytes;
  } Sizes[] = {{"65536", 65536}, {"128K", 131072}, {"2k", 2048},  {"16384K", 16777216},
               {"1024", 0},      {"96K", 0},       {"32768K", 0}, {"0x10000", 0},
               {"K", 0},         {"", 0}};
  for (const auto &S : Sizes) {
    // Cleared each time so that a refused text fails the second check if it leaves a size behind.
    Bytes = 0;
    EXPECT_EQ(optionrom::ParseRomBarSize(S.Text, Bytes).empty(), S.Bytes != 0) << S.Text;
    EXPECT_EQ(Bytes, S.Bytes) << S.Text;
  }
}

TEST(OptionRomDescribe, ReadsBackAPackedRomAndRefusesBrokenOnes) {
  const optionrom::PackResult Packed = PackOne(FakePeImage(2000));
  ASSERT_TRUE(Packed.Ok());
  // 0x40 + 2000 bytes need five blocks, so the image has to be found at 2560 - 2000 = 560.
  const optionrom::DescribeResult Described = optionrom::DescribeOptionRom(Packed.Rom);
  ASSERT_TRUE(Described.Ok()) << Described.Error;
  EXPECT_EQ(Described.Rom.InitializationBlocks, 5);
  EXPECT_EQ(Described.Rom.EfiImageOffset, 5 * 512 - 2000);
  EXPECT_EQ(Described.Rom.VendorId, 0x1E5C);
  EXPECT_EQ(Described.Rom.DeviceId, 0x0410);
  EXPECT_EQ(Described.Rom.ClassCode, 0x030000u);
  EXPECT_EQ(Described.Rom.CodeType, 3);
  EXPECT_EQ(Described.Rom.Indicator, 0x80);

  std::vector<uint8_t> Legacy = Packed.Rom;
  Legacy[0x04] = 0;  // a legacy ROM has code, not the EFI signature, here
  std::vector<uint8_t> BadPcirOffset = Packed.Rom;
  // Four bytes past the real structure, so the offset lies inside the ROM but no PCIR signature is
  // there.
  Write(BadPcirOffset, 0x18, 2, 0x20);
  std::vector<uint8_t> PcirPastEnd = Packed.Rom;
  // 0xFFF0 is far beyond the 2560 bytes of this ROM, so the offset must be checked before anything
  // is read through it.
  Write(PcirPastEnd, 0x18, 2, 0xFFF0);
  for (const std::vector<uint8_t> &Rom : {std::vector<uint8_t>{0x55}, Legacy, BadPcirOffset, PcirPastEnd}) {
    EXPECT_FALSE(optionrom::DescribeOptionRom(Rom).Ok());
  }
}

// FakePeImage with a security data directory: Entries WIN_CERTIFICATE records of the given
// types, each 16 bytes, from Offset; the directory covers Size bytes (0: exactly the records).
std::vector<uint8_t> FakeSignedImage(std::vector<uint16_t> Types, uint32_t Offset = 0x200,
                                     uint32_t Size = 0) {
  std::vector<uint8_t> Image = FakePeImage(0x400);
  // 240 bytes are the 112 fixed bytes of a PE32+ optional header plus 16 directories of 8 bytes
  // each. The security directory is number 4, hence 112 + 4 * 8 = 144 below. Unlike the other
  // directories it holds a file offset, not a virtual address.
  Write(Image, 0x84 + 16, 2, 240);      // SizeOfOptionalHeader
  Write(Image, 0x98 + 108, 4, 16);      // NumberOfRvaAndSizes
  Write(Image, 0x98 + 144, 4, Offset);  // security directory
  Write(Image, 0x98 + 148, 4, Size != 0 ? Size : (uint32_t)(16 * Types.size()));
  // A record that wouldn't fit is left out, so a directory can point past the end of the image
  // without Write throwing.
  for (size_t I = 0; I < Types.size() && Offset + 16 * (I + 1) <= Image.size(); I++) {
    // Length, revision and type make up the 8-byte record header. The other 8 bytes keep the
    // marker pattern, so there is no real signature in them.
    Write(Image, Offset + 16 * I, 4, 16);
    Write(Image, Offset + 16 * I + 4, 2, 0x0200);
    Write(Image, Offset + 16 * I + 6, 2, Types[I]);
  }
  return Image;
}

// An empty text means the image is accepted. Subsystems 10 and 12 are EFI types and are refused by
// name, while 3 is refused earlier as no EFI image at all.
TEST(PeImage, OnlyAPe32PlusBootServiceDriverForX64AArch64OrRiscV64GoesIntoTheRom) {
  const struct {
    std::vector<uint8_t> Image;
    std::string Problem;
  } Cases[] = {
      {FakePeImage(600), ""},
      {FakePeImage(600, 10), "subsystem 10 (EFI application), not 11 (EFI boot-service driver)"},
      {FakePeImage(600, 12), "subsystem 12 (EFI runtime driver), not 11 (EFI boot-service driver)"},
      {FakePeImage(600, 11, 0x20B, 0xAA64), ""},
      {FakePeImage(600, 11, 0x20B, 0x5064), ""},
      {FakePeImage(600, 11, 0x20B, 0x014C),
       "machine 0x014C (IA-32), not 0x8664 (x64), 0xAA64 (AArch64) or 0x5064 (RISC-V 64)"},
      {FakePeImage(600, 11, 0x20B, 0x0EBC),
       "machine 0x0EBC (EFI byte code), not 0x8664 (x64), 0xAA64 (AArch64) or 0x5064 (RISC-V 64)"},
      {FakePeImage(600, 11, 0x10B), "not a PE32+ image"},
      {FakePeImage(600, 3), "not an EFI image (subsystem 3)"},
      {std::vector<uint8_t>(600, 0), "not a PE image (no MZ header)"},
  };
  for (const auto &C : Cases) EXPECT_EQ(optionrom::CheckBootServiceDriver(C.Image), C.Problem);
}

TEST(PeImage, ASignatureIsAnAuthenticodeEntryInsideTheSecurityDirectory) {
  // Type 0x0002 is the Authenticode one, and a table holding only 0x0001 counts as unsigned. At
  // 0x3F8 a 16-byte table would end at 0x408, past the 0x400 bytes of the image; a directory of 12
  // bytes is too short for its 16-byte entry.
  const struct {
    std::vector<uint8_t> Image;
    bool Signed;
    std::string Text;
  } Cases[] = {
      {FakeSignedImage({}), false, "unsigned (no certificate table)"},
      {FakeSignedImage({0x0002}), true, "signed (Authenticode, certificate table of 16 bytes at 0x0200)"},
      {FakeSignedImage({0x0001, 0x0002, 0x0002}), true,
       "signed (Authenticode x 2, certificate table of 48 bytes at 0x0200)"},
      {FakeSignedImage({0x0001}), false,
       "unsigned: the certificate table (16 bytes at 0x0200) has no Authenticode entry"},
      {FakeSignedImage({0x0002}, 0x3F8), false,
       "unsigned: the certificate table (16 bytes at 0x03F8) runs past the image"},
      {FakeSignedImage({0x0002}, 0x200, 12), false, "unsigned: a certificate entry's length (16) is wrong"},
  };
  for (const auto &C : Cases) {
    optionrom::PeImageFacts Facts;
    // DescribeSignature works from these facts, so the headers have to be read successfully first.
    ASSERT_EQ(optionrom::ReadPeImageFacts(C.Image, Facts), "");
    // Signed says only that a well-formed Authenticode entry is present; the entries made here
    // would not pass a cryptographic check.
    const optionrom::Signature S = optionrom::DescribeSignature(C.Image, Facts);
    EXPECT_EQ(S.Signed, C.Signed) << C.Text;
    EXPECT_EQ(S.Text, C.Text);
  }
}

TEST(OptionRomInspect, WalksEveryImageToTheLastAndSumsEach) {
  const optionrom::PackResult Packed = optionrom::PackEfiOptionRom(
      {{"x64.efi", FakePeImage(600)}, {"aa64.efi", FakePeImage(1000, 11, 0x20B, 0xAA64)}}, {});
  ASSERT_TRUE(Packed.Ok()) << Packed.Error;
  std::vector<uint8_t> Rom = Packed.Rom;
  // The walk has to stop at the image flagged last and report these bytes as trailing, not try to
  // read them as a third header.
  Rom.resize(Rom.size() + 100, 0xFF);  // what a flash part holds past the images

  const optionrom::InspectResult R = optionrom::InspectOptionRom(Rom);
  ASSERT_TRUE(R.Ok()) << R.Error;
  ASSERT_EQ(R.Images.size(), 2u);
  EXPECT_EQ(R.Images[0].Start, 0u);
  EXPECT_EQ(R.Images[0].EfiMachineType, 0x8664);
  EXPECT_FALSE(R.Images[0].LastImage());
  EXPECT_EQ(R.Images[1].Start, 1024u);
  EXPECT_EQ(R.Images[1].EfiMachineType, 0xAA64);
  EXPECT_TRUE(R.Images[1].LastImage());
  EXPECT_EQ(R.TrailingBytes, 100u);
  for (size_t I = 0; I < 2; I++) {
    // The sum covers the whole ROM image, headers and padding included, modulo 256. It is compared
    // with the value the inspector reports and needn't be zero.
    uint8_t Sum = 0;
    for (size_t B = R.Images[I].Start; B < R.Images[I].Start + R.Images[I].ImageBlocks * 512u; B++) {
      Sum = static_cast<uint8_t>(Sum + Rom[B]);
    }
    EXPECT_EQ(R.Images[I].Checksum, Sum) << I;
  }
  // Comparing with a freshly built image shows that the extracted bytes carry neither ROM header
  // nor padding.
  EXPECT_EQ(optionrom::EfiImageBytes(Rom, R.Images[0]), FakePeImage(600));
  EXPECT_EQ(optionrom::EfiImageBytes(Rom, R.Images[1]), FakePeImage(1000, 11, 0x20B, 0xAA64));
}

// A broken chain is refused, naming the image at fault and its processor; the images before
// it are kept.
TEST(OptionRomInspect, ABrokenChainNamesTheImageAtFault) {
  const optionrom::PackResult Packed = optionrom::PackEfiOptionRom(
      {{"x64.efi", FakePeImage(600)}, {"aa64.efi", FakePeImage(1000, 11, 0x20B, 0xAA64)}}, {});
  ASSERT_TRUE(Packed.Ok()) << Packed.Error;
  const std::vector<uint8_t> &Good = Packed.Rom;  // images at 0 (2 blocks) and 1024 (3 blocks)
  std::vector<uint8_t> NoPcir = Good;
  NoPcir[1024 + 0x1C] = 'X';
  std::vector<uint8_t> FirstTooLong = Good;
  // Six blocks are 3072 bytes, but the whole ROM has only 2560. The fault is in image 0, so
  // nothing is kept.
  Write(FirstTooLong, 0x1C + 0x10, 2, 6);
  // Leaves 2048 bytes, while image 1 needs 1024 + 1536 = 2560.
  std::vector<uint8_t> Cut(Good.begin(), Good.end() - 512);
  std::vector<uint8_t> PcirStructureTooLong = Good;
  // The length equals that of the whole image, but the structure starts 0x1C bytes into it and so
  // runs 28 bytes too far.
  Write(PcirStructureTooLong, 1024 + 0x1C + 0x0A, 2, 3 * 512);
  std::vector<uint8_t> LastNotFlagged = Good;
  LastNotFlagged[1024 + 0x1C + 0x15] = 0;
  std::vector<uint8_t> LastNotFlaggedFlash = LastNotFlagged;
  // With the last flag cleared the walk goes on to byte 2560, where it now finds 0xFF bytes
  // instead of the end of the ROM. That gives a different message from the case without them.
  LastNotFlaggedFlash.resize(Good.size() + 512, 0xFF);
  const struct {
    const char *Name;
    std::vector<uint8_t> Rom;
    std::string Error;
    // How many images must still be returned beside the error. It is 2 when only the last flag is
    // missing, because both images are sound in themselves.
    size_t Kept;
  } Cases[] = {
      {"no PCIR", NoPcir,
       "image 1 at byte 1024 (AArch64): no PCIR data structure at the offset the header gives", 1},
      {"first too long", FirstTooLong,
       "image 0 at byte 0 (x64): the PCIR image length (3072 bytes) runs past the end of the ROM", 0},
      {"cut", Cut,
       "image 1 at byte 1024 (AArch64): the PCIR image length (1536 bytes) runs past the end of the ROM", 1},
      {"PCIR structure too long", PcirStructureTooLong,
       "image 1 at byte 1024 (AArch64): the PCIR data structure's length (1536 bytes) runs past the end of "
       "its image",
       1},
      {"last not flagged", LastNotFlagged,
       "image 1 at byte 1024 (AArch64) is not marked as the last, but the ROM ends after it", 2},
      {"last not flagged, flash after", LastNotFlaggedFlash,
       "image 1 at byte 1024 (AArch64) is not marked as the last, but no image follows it (no 0xAA55 "
       "signature at "
       "byte 2560)",
       2},
  };
  for (const auto &C : Cases) {
    const optionrom::InspectResult R = optionrom::InspectOptionRom(C.Rom);
    EXPECT_EQ(R.Error, C.Error) << C.Name;
    EXPECT_EQ(R.Images.size(), C.Kept) << C.Name;
  }
}

}  // namespace
