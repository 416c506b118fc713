#include "OptionRom.h"

namespace optionrom {
namespace {

uint16_t Get16(const std::vector<uint8_t> &Bytes, size_t Offset) {
  return static_cast<uint16_t>(Bytes[Offset] | (Bytes[Offset + 1] << 8));
}

uint32_t Get32(const std::vector<uint8_t> &Bytes, size_t Offset) {
  return static_cast<uint32_t>(Get16(Bytes, Offset)) |
         (static_cast<uint32_t>(Get16(Bytes, Offset + 2)) << 16);
}

void Put16(std::vector<uint8_t> &Bytes, size_t Offset, uint16_t Value) {
  Bytes[Offset] = static_cast<uint8_t>(Value);
  Bytes[Offset + 1] = static_cast<uint8_t>(Value >> 8);
}

void Put32(std::vector<uint8_t> &Bytes, size_t Offset, uint32_t Value) {
  Put16(Bytes, Offset, static_cast<uint16_t>(Value));
  Put16(Bytes, Offset + 2, static_cast<uint16_t>(Value >> 16));
}

struct PeFacts {
  uint16_t Machine = 0;
  uint16_t Subsystem = 0;
};

constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint16_t kSubsystemEfiApplication = 10;
constexpr uint16_t kSubsystemEfiRuntimeDriver = 12;

// Reads the machine type and subsystem of a PE32+ image; an empty string means success.
std::string ReadPeFacts(const std::vector<uint8_t> &Image, PeFacts &Facts) {
  if (Image.size() < 0x40 || Image[0] != 'M' || Image[1] != 'Z') {
    return "not a PE image (no MZ header)";
  }
  const uint32_t Pe = Get32(Image, 0x3C);
  // Signature (4), COFF header (20), then the optional header up to and with Subsystem.
  if (static_cast<uint64_t>(Pe) + 24 + 70 > Image.size() || Get32(Image, Pe) != 0x00004550) {
    return "not a PE image (no PE signature)";
  }
  if (Get16(Image, Pe + 24) != kPe32PlusMagic) {
    return "not a PE32+ image";
  }
  Facts.Machine = Get16(Image, Pe + 4);
  Facts.Subsystem = Get16(Image, Pe + 24 + 68);
  if (Facts.Subsystem < kSubsystemEfiApplication || Facts.Subsystem > kSubsystemEfiRuntimeDriver) {
    return "not an EFI image (subsystem " + std::to_string(Facts.Subsystem) + ")";
  }
  return {};
}

}  // namespace

PackResult PackEfiOptionRom(const std::vector<uint8_t> &EfiImage, const RomIdentity &Identity) {
  using namespace layout;
  PackResult Result;
  PeFacts Facts;
  Result.Error = ReadPeFacts(EfiImage, Facts);
  if (!Result.Ok()) {
    return Result;
  }
  const size_t Blocks = (ImagePosition + EfiImage.size() + BlockSize - 1) / BlockSize;
  if (Blocks > 0xFFFF) {
    Result.Error = "image too large for a 16-bit block count";
    return Result;
  }

  std::vector<uint8_t> Rom(Blocks * BlockSize, 0);
  Put16(Rom, HeaderSignature, RomSignature);
  Put16(Rom, InitializationSize, static_cast<uint16_t>(Blocks));
  Put32(Rom, HeaderEfiSignature, EfiSignature);
  Put16(Rom, EfiSubsystem, Facts.Subsystem);
  Put16(Rom, EfiMachineType, Facts.Machine);
  Put16(Rom, CompressionType, 0);
  Put16(Rom, EfiImageHeaderOffset, static_cast<uint16_t>(ImagePosition));
  Put16(Rom, PcirOffset, static_cast<uint16_t>(PcirPosition));

  const size_t P = PcirPosition;
  Rom[P + 0] = 'P';
  Rom[P + 1] = 'C';
  Rom[P + 2] = 'I';
  Rom[P + 3] = 'R';
  Put16(Rom, P + PcirVendorId, Identity.VendorId);
  Put16(Rom, P + PcirDeviceId, Identity.DeviceId);
  Put16(Rom, P + PcirDeviceList, 0);
  Put16(Rom, P + PcirLength, static_cast<uint16_t>(PcirStructureSize));
  Rom[P + PcirRevision] = PcirStructureRevision;
  Rom[P + PcirClassCode + 0] = static_cast<uint8_t>(Identity.ClassCode);
  Rom[P + PcirClassCode + 1] = static_cast<uint8_t>(Identity.ClassCode >> 8);
  Rom[P + PcirClassCode + 2] = static_cast<uint8_t>(Identity.ClassCode >> 16);
  Put16(Rom, P + PcirImageLength, static_cast<uint16_t>(Blocks));
  Put16(Rom, P + PcirCodeRevision, Identity.CodeRevision);
  Rom[P + PcirCodeType] = CodeTypeEfi;
  Rom[P + PcirIndicator] = Identity.LastImage ? LastImageIndicator : 0;
  Put16(Rom, P + PcirMaxRuntimeLength, 0);

  for (size_t I = 0; I < EfiImage.size(); I++) {
    Rom[ImagePosition + I] = EfiImage[I];
  }
  Result.Rom = std::move(Rom);
  return Result;
}

DescribeResult DescribeOptionRom(const std::vector<uint8_t> &Rom) {
  using namespace layout;
  DescribeResult Result;
  if (Rom.size() < HeaderSize || Get16(Rom, HeaderSignature) != RomSignature) {
    Result.Error = "no 0xAA55 expansion ROM signature";
    return Result;
  }
  if (Get32(Rom, HeaderEfiSignature) != EfiSignature) {
    Result.Error = "not an EFI expansion ROM (no 0x0EF1 signature)";
    return Result;
  }
  RomDescription &D = Result.Rom;
  D.InitializationBlocks = Get16(Rom, InitializationSize);
  D.EfiSubsystem = Get16(Rom, EfiSubsystem);
  D.EfiMachineType = Get16(Rom, EfiMachineType);
  D.CompressionType = Get16(Rom, CompressionType);
  D.EfiImageOffset = Get16(Rom, EfiImageHeaderOffset);
  D.PcirOffset = Get16(Rom, PcirOffset);
  const size_t P = D.PcirOffset;
  if (P + PcirStructureSize > Rom.size() || Rom[P] != 'P' || Rom[P + 1] != 'C' || Rom[P + 2] != 'I' ||
      Rom[P + 3] != 'R') {
    Result.Error = "no PCIR data structure at the offset the header gives";
    return Result;
  }
  if (D.EfiImageOffset >= Rom.size()) {
    Result.Error = "EFI image offset lies outside the ROM";
    return Result;
  }
  D.VendorId = Get16(Rom, P + PcirVendorId);
  D.DeviceId = Get16(Rom, P + PcirDeviceId);
  D.ClassCode = static_cast<uint32_t>(Rom[P + PcirClassCode]) |
                (static_cast<uint32_t>(Rom[P + PcirClassCode + 1]) << 8) |
                (static_cast<uint32_t>(Rom[P + PcirClassCode + 2]) << 16);
  D.ImageBlocks = Get16(Rom, P + PcirImageLength);
  D.CodeType = Rom[P + PcirCodeType];
  D.Indicator = Rom[P + PcirIndicator];
  return Result;
}

}  // namespace optionrom
