#include "OptionRom.h"

#include <cstdio>

#include "LittleEndian.h"
#include "PeImage.h"

namespace optionrom {
namespace {

// One image of Rom at Start, every field; Error says what makes it unreadable.
DescribeResult DescribeImage(const std::vector<uint8_t> &Rom, size_t Start) {
  using namespace layout;
  DescribeResult Result;
  RomDescription &D = Result.Rom;
  D.Start = Start;
  if (Start + HeaderSize > Rom.size() || Get16(Rom, Start + HeaderSignature) != RomSignature) {
    Result.Error = "no 0xAA55 expansion ROM signature";
    return Result;
  }
  D.Signature = RomSignature;
  D.InitializationBlocks = Get16(Rom, Start + InitializationSize);
  D.EfiSignature = Get32(Rom, Start + HeaderEfiSignature);
  D.EfiSubsystem = Get16(Rom, Start + EfiSubsystem);
  D.EfiMachineType = Get16(Rom, Start + EfiMachineType);
  D.CompressionType = Get16(Rom, Start + CompressionType);
  D.EfiImageOffset = Get16(Rom, Start + EfiImageHeaderOffset);
  D.PcirOffset = Get16(Rom, Start + PcirOffset);
  const size_t P = Start + D.PcirOffset;
  if (P + PcirShortestSize > Rom.size() || Rom[P] != 'P' || Rom[P + 1] != 'C' || Rom[P + 2] != 'I' ||
      Rom[P + 3] != 'R') {
    Result.Error = "no PCIR data structure at the offset the header gives";
    return Result;
  }
  D.VendorId = Get16(Rom, P + PcirVendorId);
  D.DeviceId = Get16(Rom, P + PcirDeviceId);
  D.DeviceListOffset = Get16(Rom, P + PcirDeviceList);
  D.PcirLength = Get16(Rom, P + PcirLength);
  D.PcirRevision = Rom[P + PcirRevision];
  D.ClassCode = static_cast<uint32_t>(Rom[P + PcirClassCode]) |
                (static_cast<uint32_t>(Rom[P + PcirClassCode + 1]) << 8) |
                (static_cast<uint32_t>(Rom[P + PcirClassCode + 2]) << 16);
  D.ImageBlocks = Get16(Rom, P + PcirImageLength);
  D.CodeRevision = Get16(Rom, P + PcirCodeRevision);
  D.CodeType = Rom[P + PcirCodeType];
  D.Indicator = Rom[P + PcirIndicator];
  // The revision 3 structure adds the runtime length and two entry points.
  if (D.PcirLength >= PcirStructureSize && P + PcirStructureSize <= Rom.size()) {
    D.MaxRuntimeBlocks = Get16(Rom, P + PcirMaxRuntimeLength);
    D.ConfigUtilityOffset = Get16(Rom, P + PcirConfigUtility);
    D.DmtfClpOffset = Get16(Rom, P + PcirDmtfClp);
  }
  if (D.CodeType == CodeTypeEfi && D.EfiSignature != EfiSignature) {
    Result.Error = "not an EFI expansion ROM (no 0x0EF1 signature)";
    return Result;
  }
  const size_t Length = static_cast<size_t>(D.ImageBlocks) * BlockSize;
  if (Length == 0) {
    Result.Error = "the PCIR image length is 0";
    return Result;
  }
  if (Start + Length > Rom.size()) {
    Result.Error =
        "the PCIR image length (" + std::to_string(Length) + " bytes) runs past the end of the ROM";
    return Result;
  }
  if (D.PcirOffset + static_cast<size_t>(D.PcirLength) > Length) {
    Result.Error = "the PCIR data structure's length (" + std::to_string(D.PcirLength) +
                   " bytes) runs past the end of its image";
    return Result;
  }
  if (D.CodeType == CodeTypeEfi && D.EfiImageOffset >= Length) {
    Result.Error = "EFI image offset lies outside the ROM";
    return Result;
  }
  uint8_t Sum = 0;
  for (size_t I = Start; I < Start + Length; I++) Sum = static_cast<uint8_t>(Sum + Rom[I]);
  D.Checksum = Sum;
  return Result;
}

// "65536 bytes (64 KiB)".
std::string SizeText(size_t Bytes) {
  std::string Text = std::to_string(Bytes) + " bytes";
  if (Bytes % 1024 == 0) Text += " (" + std::to_string(Bytes / 1024) + " KiB)";
  return Text;
}

// "x64 (machine 0x8664)".
std::string MachineText(uint16_t Machine) {
  char Number[8];
  std::snprintf(Number, sizeof(Number), "0x%04X", Machine);
  return std::string(MachineName(Machine)) + " (machine " + Number + ")";
}

// One ROM image around EfiImage, its EFI image placed to end with it.
PackResult PackImage(const std::vector<uint8_t> &EfiImage, const PeImageFacts &Facts,
                     const RomIdentity &Identity, bool Last) {
  using namespace layout;
  PackResult Result;
  const size_t Blocks = (ImageEarliest + EfiImage.size() + BlockSize - 1) / BlockSize;
  if (Blocks > 0xFFFF) {
    Result.Error = "image too large for a 16-bit block count";
    return Result;
  }

  std::vector<uint8_t> Rom(Blocks * BlockSize, 0);
  const size_t ImagePosition = Rom.size() - EfiImage.size();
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
  Rom[P + PcirIndicator] = Last ? LastImageIndicator : 0;
  Put16(Rom, P + PcirMaxRuntimeLength, 0);

  for (size_t I = 0; I < EfiImage.size(); I++) {
    Rom[ImagePosition + I] = EfiImage[I];
  }
  Result.Rom = std::move(Rom);
  return Result;
}

}  // namespace

PackResult PackEfiOptionRom(const std::vector<EfiImageFile> &EfiImages, const RomIdentity &Identity,
                            size_t RomBarBytes) {
  PackResult Result;
  if (EfiImages.empty()) {
    Result.Error = "no EFI image to pack";
    return Result;
  }
  std::vector<PeImageFacts> Facts(EfiImages.size());
  for (size_t I = 0; I < EfiImages.size(); I++) {
    const std::string Problem = ReadPeImageFacts(EfiImages[I].Bytes, Facts[I]);
    if (!Problem.empty()) {
      Result.Error = EfiImages[I].Name + ": " + Problem;
      return Result;
    }
    for (size_t Earlier = 0; Earlier < I; Earlier++) {
      if (Facts[Earlier].Machine == Facts[I].Machine) {
        Result.Error = EfiImages[Earlier].Name + " and " + EfiImages[I].Name + " are both for " +
                       MachineText(Facts[I].Machine) + ": a ROM holds one image per processor";
        return Result;
      }
    }
  }
  std::vector<uint8_t> Rom;
  for (size_t I = 0; I < EfiImages.size(); I++) {
    const PackResult Image = PackImage(EfiImages[I].Bytes, Facts[I], Identity, I + 1 == EfiImages.size());
    if (!Image.Ok()) {
      Result.Error = EfiImages[I].Name + ": " + Image.Error;
      return Result;
    }
    Rom.insert(Rom.end(), Image.Rom.begin(), Image.Rom.end());
  }
  if (Rom.size() > RomBarBytes) {
    Result.Error = "the ROM would be " + std::to_string(Rom.size()) + " bytes, more than the " +
                   SizeText(RomBarBytes) + " ROM BAR it is packed for";
    Result.PastRomBar = true;
    return Result;
  }
  if (Rom.size() > layout::CommonRomBarBytes) {
    Result.Warning = "the ROM is " + std::to_string(Rom.size()) + " bytes, more than the " +
                     SizeText(layout::CommonRomBarBytes) +
                     " ROM BAR most cards decode: only a card whose ROM BAR is " + SizeText(RomBarBytes) +
                     " or larger shows it whole";
  }
  Result.Rom = std::move(Rom);
  return Result;
}

std::string ParseRomBarSize(const std::string &Text, size_t &Bytes) {
  const std::string Wrong =
      "'" + Text + "' is not a ROM BAR size: a power of two from 2048 to 16777216 bytes (2K to 16384K)";
  size_t Unit = 1, Digits = Text.size();
  if (Digits > 1 && (Text.back() == 'K' || Text.back() == 'k')) {
    Unit = 1024;
    Digits--;
  }
  if (Digits == 0 || Digits > 10 || Text.find_first_not_of("0123456789") < Digits) return Wrong;
  const unsigned long long Value = std::stoull(Text.substr(0, Digits)) * Unit;
  if (Value < 2048 || Value > 16777216 || (Value & (Value - 1)) != 0) return Wrong;
  Bytes = (size_t)Value;
  return {};
}

DescribeResult DescribeOptionRom(const std::vector<uint8_t> &Rom) {
  DescribeResult Result = DescribeImage(Rom, 0);
  if (Result.Ok() && Result.Rom.EfiSignature != layout::EfiSignature) {
    Result.Error = "not an EFI expansion ROM (no 0x0EF1 signature)";
  }
  return Result;
}

InspectResult InspectOptionRom(const std::vector<uint8_t> &Rom) {
  InspectResult Result;
  // "image 1 at byte 16896 (AArch64)": where, and the processor once the EFI header says.
  const auto Named = [&Result](const RomDescription &D) {
    std::string Name =
        "image " + std::to_string(Result.Images.size()) + " at byte " + std::to_string(D.Start);
    if (D.EfiSignature == layout::EfiSignature)
      Name += " (" + std::string(MachineName(D.EfiMachineType)) + ")";
    return Name;
  };
  size_t Start = 0;
  for (;;) {
    const DescribeResult Image = DescribeImage(Rom, Start);
    if (!Image.Ok()) {
      Result.Error = Named(Image.Rom) + ": " + Image.Error;
      return Result;
    }
    const std::string Name = Named(Image.Rom);
    Result.Images.push_back(Image.Rom);
    Start += static_cast<size_t>(Image.Rom.ImageBlocks) * layout::BlockSize;
    if (Image.Rom.LastImage()) break;
    // A chain without its last-image flag: firmware would read on past the image.
    if (Start >= Rom.size()) {
      Result.Error = Name + " is not marked as the last, but the ROM ends after it";
      return Result;
    }
    if (Start + 2 > Rom.size() || Get16(Rom, Start + layout::HeaderSignature) != layout::RomSignature) {
      Result.Error = Name +
                     " is not marked as the last, but no image follows it (no 0xAA55 signature at byte " +
                     std::to_string(Start) + ")";
      return Result;
    }
  }
  Result.TrailingBytes = Rom.size() - Start;
  return Result;
}

std::vector<uint8_t> EfiImageBytes(const std::vector<uint8_t> &Rom, const RomDescription &Image) {
  const size_t End = Image.Start + static_cast<size_t>(Image.ImageBlocks) * layout::BlockSize;
  const size_t Begin = Image.Start + Image.EfiImageOffset;
  if (End > Rom.size() || Begin >= End) return {};
  return std::vector<uint8_t>(Rom.begin() + static_cast<std::ptrdiff_t>(Begin),
                              Rom.begin() + static_cast<std::ptrdiff_t>(End));
}

}  // namespace optionrom
