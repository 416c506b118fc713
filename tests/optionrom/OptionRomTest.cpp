#include <gtest/gtest.h>

#include <algorithm>

#include "OptionRom.h"

namespace {

uint32_t Read(const std::vector<uint8_t> &Bytes, size_t Offset, size_t Size) {
  uint32_t Value = 0;
  for (size_t I = 0; I < Size; I++) {
    Value |= static_cast<uint32_t>(Bytes.at(Offset + I)) << (8 * I);
  }
  return Value;
}

void Write(std::vector<uint8_t> &Bytes, size_t Offset, size_t Size, uint32_t Value) {
  for (size_t I = 0; I < Size; I++) {
    Bytes.at(Offset + I) = static_cast<uint8_t>(Value >> (8 * I));
  }
}

// The smallest file the packer reads as a PE32+ image: DOS stub pointing at a PE header at
// 0x80, COFF machine, optional-header magic and subsystem; the rest is a marker pattern.
std::vector<uint8_t> FakePeImage(size_t Size, uint16_t Subsystem = 11, uint16_t Magic = 0x20B,
                                 uint16_t Machine = 0x8664) {
  std::vector<uint8_t> Image(std::max<size_t>(Size, 0x100));
  for (size_t I = 0; I < Image.size(); I++) {
    Image[I] = static_cast<uint8_t>(0x11 + I * 7);
  }
  Image[0] = 'M';
  Image[1] = 'Z';
  Write(Image, 0x3C, 4, 0x80);
  Write(Image, 0x80, 4, 0x00004550);  // "PE\0\0"
  Write(Image, 0x84, 2, Machine);
  Write(Image, 0x98, 2, Magic);
  Write(Image, 0x98 + 68, 2, Subsystem);
  Image.resize(Size);
  return Image;
}

TEST(OptionRomPack, HeaderAndPcirFieldsOfADriverImage) {
  const std::vector<uint8_t> Image = FakePeImage(1000);
  const optionrom::PackResult Packed = optionrom::PackEfiOptionRom(Image, {});
  ASSERT_TRUE(Packed.Ok()) << Packed.Error;
  const std::vector<uint8_t> &Rom = Packed.Rom;
  // 0x40 + 1000 bytes round up to three 512-byte blocks.
  ASSERT_EQ(Rom.size(), 1536u);

  struct Field {
    const char *Name;
    size_t Offset, Size;
    uint32_t Expected;
  };
  const Field Fields[] = {
      {"signature", 0x00, 2, 0xAA55},           {"initialization size", 0x02, 2, 3},
      {"EFI signature", 0x04, 4, 0x0EF1},       {"subsystem", 0x08, 2, 11},
      {"machine type", 0x0A, 2, 0x8664},        {"compression type", 0x0C, 2, 0},
      {"EFI image offset", 0x16, 2, 0x40},      {"PCIR offset", 0x18, 2, 0x1C},
      {"PCIR signature", 0x1C, 4, 0x52494350},  // "PCIR"
      {"vendor", 0x1C + 0x04, 2, 0x1E5C},       {"device", 0x1C + 0x06, 2, 0x0410},
      {"PCIR length", 0x1C + 0x0A, 2, 0x1C},    {"PCIR revision", 0x1C + 0x0C, 1, 3},
      {"class code", 0x1C + 0x0D, 3, 0x030000}, {"image length", 0x1C + 0x10, 2, 3},
      {"code type", 0x1C + 0x14, 1, 3},         {"indicator", 0x1C + 0x15, 1, 0x80},
  };
  for (const Field &F : Fields) {
    EXPECT_EQ(Read(Rom, F.Offset, F.Size), F.Expected) << F.Name;
  }
  EXPECT_TRUE(std::equal(Image.begin(), Image.end(), Rom.begin() + 0x40)) << "image copied unchanged";
  for (size_t I = 0x40 + Image.size(); I < Rom.size(); I++) {
    ASSERT_EQ(Rom[I], 0) << "padding at " << I;
  }
}

TEST(OptionRomPack, SizeRoundsUpToWholeBlocks) {
  struct Case {
    size_t ImageSize;
    size_t Blocks;
  };
  // 448 bytes fill the first block exactly behind the 0x40 bytes of headers.
  for (const Case &C : {Case{448, 1}, Case{449, 2}, Case{960, 2}, Case{961, 3}}) {
    const optionrom::PackResult Packed = optionrom::PackEfiOptionRom(FakePeImage(C.ImageSize), {});
    ASSERT_TRUE(Packed.Ok()) << Packed.Error;
    EXPECT_EQ(Packed.Rom.size(), C.Blocks * 512) << C.ImageSize;
    EXPECT_EQ(Read(Packed.Rom, 0x02, 2), C.Blocks) << C.ImageSize;
    EXPECT_EQ(Read(Packed.Rom, 0x1C + 0x10, 2), C.Blocks) << C.ImageSize;
  }
}

TEST(OptionRomPack, IdentityAndPeFactsComeFromTheirSources) {
  optionrom::RomIdentity Identity;
  Identity.VendorId = 0x8086;
  Identity.DeviceId = 0x100E;
  Identity.ClassCode = 0x020000;
  Identity.LastImage = false;
  const optionrom::PackResult Packed =
      optionrom::PackEfiOptionRom(FakePeImage(600, /*Subsystem=*/12, 0x20B, /*Machine=*/0xAA64), Identity);
  ASSERT_TRUE(Packed.Ok()) << Packed.Error;
  EXPECT_EQ(Read(Packed.Rom, 0x08, 2), 12u);
  EXPECT_EQ(Read(Packed.Rom, 0x0A, 2), 0xAA64u);
  EXPECT_EQ(Read(Packed.Rom, 0x1C + 0x04, 2), 0x8086u);
  EXPECT_EQ(Read(Packed.Rom, 0x1C + 0x06, 2), 0x100Eu);
  EXPECT_EQ(Read(Packed.Rom, 0x1C + 0x0D, 3), 0x020000u);
  EXPECT_EQ(Read(Packed.Rom, 0x1C + 0x15, 1), 0u);
}

TEST(OptionRomPack, RefusesWhatIsNotAPe32PlusEfiImage) {
  std::vector<uint8_t> NoMz = FakePeImage(600);
  NoMz[0] = 'X';
  std::vector<uint8_t> NoPeSignature = FakePeImage(600);
  NoPeSignature[0x81] = 'X';
  std::vector<uint8_t> PeOutsideFile = FakePeImage(600);
  Write(PeOutsideFile, 0x3C, 4, 0xFFFFFFF0);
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
    const optionrom::PackResult Packed = optionrom::PackEfiOptionRom(Cases[I], {});
    EXPECT_FALSE(Packed.Ok()) << "case " << I;
    EXPECT_TRUE(Packed.Rom.empty()) << "case " << I;
  }
}

TEST(OptionRomDescribe, ReadsBackAPackedRomAndRefusesBrokenOnes) {
  const optionrom::PackResult Packed = optionrom::PackEfiOptionRom(FakePeImage(2000), {});
  ASSERT_TRUE(Packed.Ok());
  const optionrom::DescribeResult Described = optionrom::DescribeOptionRom(Packed.Rom);
  ASSERT_TRUE(Described.Ok()) << Described.Error;
  EXPECT_EQ(Described.Rom.InitializationBlocks, 5);
  EXPECT_EQ(Described.Rom.EfiImageOffset, 0x40);
  EXPECT_EQ(Described.Rom.VendorId, 0x1E5C);
  EXPECT_EQ(Described.Rom.DeviceId, 0x0410);
  EXPECT_EQ(Described.Rom.ClassCode, 0x030000u);
  EXPECT_EQ(Described.Rom.CodeType, 3);
  EXPECT_EQ(Described.Rom.Indicator, 0x80);

  std::vector<uint8_t> Legacy = Packed.Rom;
  Legacy[0x04] = 0;  // a legacy ROM has code, not the EFI signature, here
  std::vector<uint8_t> BadPcirOffset = Packed.Rom;
  Write(BadPcirOffset, 0x18, 2, 0x20);
  std::vector<uint8_t> PcirPastEnd = Packed.Rom;
  Write(PcirPastEnd, 0x18, 2, 0xFFF0);
  for (const std::vector<uint8_t> &Rom : {std::vector<uint8_t>{0x55}, Legacy, BadPcirOffset, PcirPastEnd}) {
    EXPECT_FALSE(optionrom::DescribeOptionRom(Rom).Ok());
  }
}

}  // namespace
