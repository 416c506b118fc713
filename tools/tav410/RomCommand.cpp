// tav410 rom [--image EFI] [--out ROM]: the shipped image packed as a PCI option ROM.
// tav410 rom --inspect ROM: every field of every image of a ROM.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Cli.h"
#include "FileBytes.h"
#include "OptionRom.h"
#include "OutputDirectory.h"
#include "PeImage.h"

namespace tav410tool {

namespace {

// "  name                  value" lines, one per field.
class FieldList {
 public:
  explicit FieldList(std::ostream &Out) : Out_(Out) {}
  void Line(const char *Name, const char *Format, ...) __attribute__((format(printf, 3, 4))) {
    char Value[200];
    va_list Args;
    va_start(Args, Format);
    std::vsnprintf(Value, sizeof(Value), Format, Args);
    va_end(Args);
    char Text[260];
    std::snprintf(Text, sizeof(Text), "  %-22s %s\n", Name, Value);
    Out_ << Text;
  }

 private:
  std::ostream &Out_;
};

const char *CodeTypeName(uint8_t CodeType) {
  switch (CodeType) {
    case 0:
      return "x86 BIOS";
    case 1:
      return "Open Firmware";
    case 2:
      return "PA-RISC";
    case optionrom::layout::CodeTypeEfi:
      return "EFI";
    default:
      return "unknown";
  }
}

void PrintImage(std::ostream &Out, const std::vector<uint8_t> &Rom, size_t Index,
                const optionrom::RomDescription &D) {
  const bool Efi = D.CodeType == optionrom::layout::CodeTypeEfi;
  const unsigned Bytes = D.ImageBlocks * (unsigned)optionrom::layout::BlockSize;
  char Title[120];
  std::snprintf(Title, sizeof(Title), "image %zu at 0x%zX: %u bytes, %s\n", Index, D.Start, Bytes,
                CodeTypeName(D.CodeType));
  Out << Title;
  FieldList F(Out);
  F.Line("header signature", "0x%04X", D.Signature);
  F.Line("initialization size", "%u blocks (%u bytes)", D.InitializationBlocks,
         D.InitializationBlocks * (unsigned)optionrom::layout::BlockSize);
  if (Efi) {
    F.Line("EFI signature", "0x%04X", D.EfiSignature);
    F.Line("subsystem", "%u (%s)", D.EfiSubsystem, optionrom::SubsystemName(D.EfiSubsystem));
    F.Line("machine type", "0x%04X (%s)", D.EfiMachineType, optionrom::MachineName(D.EfiMachineType));
    F.Line("compression type", "%u (%s)", D.CompressionType,
           D.CompressionType == 0 ? "uncompressed" : "compressed");
    F.Line("EFI image offset", "0x%04X", D.EfiImageOffset);
  }
  F.Line("PCIR offset", "0x%04X", D.PcirOffset);
  F.Line("PCIR signature", "\"PCIR\"");
  F.Line("vendor", "0x%04X", D.VendorId);
  F.Line("device", "0x%04X", D.DeviceId);
  F.Line("device list offset", "0x%04X", D.DeviceListOffset);
  F.Line("PCIR length", "%u bytes", D.PcirLength);
  F.Line("PCIR revision", "%u", D.PcirRevision);
  F.Line("class code", "0x%06X", D.ClassCode);
  F.Line("image length", "%u blocks (%u bytes)", D.ImageBlocks, Bytes);
  F.Line("code revision", "0x%04X", D.CodeRevision);
  F.Line("code type", "%u (%s)", D.CodeType, CodeTypeName(D.CodeType));
  F.Line("indicator", "0x%02X (%s)", D.Indicator, D.LastImage() ? "last image" : "more images follow");
  if (D.PcirRevision >= 3) {
    F.Line("max runtime length", "%u blocks", D.MaxRuntimeBlocks);
    F.Line("config utility offset", "0x%04X", D.ConfigUtilityOffset);
    F.Line("DMTF CLP offset", "0x%04X", D.DmtfClpOffset);
  }
  F.Line("checksum", "0x%02X (byte sum of the image)", D.Checksum);
  if (!Efi) return;
  if (D.CompressionType != 0) {
    F.Line("EFI image", "compressed; not read");
    return;
  }
  const std::vector<uint8_t> Image = optionrom::EfiImageBytes(Rom, D);
  optionrom::PeImageFacts Facts;
  const std::string Problem = optionrom::ReadPeImageFacts(Image, Facts);
  if (!Problem.empty()) {
    F.Line("EFI image", "%s", Problem.c_str());
    return;
  }
  F.Line("EFI image", "PE32+, subsystem %u, machine 0x%04X, %s", Facts.Subsystem, Facts.Machine,
         optionrom::DescribeSignature(Image, Facts).Text.c_str());
}

int Inspect(const Invocation &Call, const std::string &RomPath) {
  std::vector<uint8_t> Rom;
  const std::string Unread = ReadFileBytes(RomPath, Rom);
  if (!Unread.empty()) return Call.Failure(Unread);
  const optionrom::InspectResult Result = optionrom::InspectOptionRom(Rom);
  Call.Out << RomPath << ": " << Rom.size() << " bytes, " << Result.Images.size()
           << (Result.Images.size() == 1 ? " image" : " images");
  if (Result.Ok() && Result.TrailingBytes != 0)
    Call.Out << ", " << Result.TrailingBytes << " bytes after the last";
  Call.Out << "\n";
  for (size_t I = 0; I < Result.Images.size(); I++) PrintImage(Call.Out, Rom, I, Result.Images[I]);
  if (!Result.Ok()) return Call.Failure(RomPath + ": " + Result.Error);
  return kExitOk;
}

}  // namespace

int RomCommand(const Invocation &Call) {
  if (!Call.Args.Positional.empty())
    return Call.UsageError("unexpected argument '" + Call.Args.Positional[0] + "'");
  if (Call.Args.Has("inspect")) {
    if (Call.Args.Has("image") || Call.Args.Has("out")) {
      return Call.UsageError("--inspect reads a ROM; it does not go with --image or --out");
    }
    return Inspect(Call, Call.Args.Value("inspect"));
  }
  const std::string ImagePath = Call.Args.Value("image", std::string(TAV410_IMAGE_DIR) + "/Tav410Dxe.efi");
  const std::string RomPath = Call.Args.Value("out", "Tav410Dxe.rom");
  std::vector<uint8_t> Image;
  const std::string Unread = ReadFileBytes(ImagePath, Image);
  if (!Unread.empty()) return Call.Failure(Unread + (Call.Args.Has("image") ? "" : " (build it first)"));
  const std::string NotADriver = optionrom::CheckBootServiceDriver(Image);
  if (!NotADriver.empty())
    return Call.Failure(ImagePath + " is not an EFI boot-service driver: " + NotADriver);
  const optionrom::PackResult Packed = optionrom::PackEfiOptionRom(Image, optionrom::RomIdentity{});
  if (!Packed.Ok()) return Call.Failure(ImagePath + ": " + Packed.Error);
  const std::string Folder = std::filesystem::path(RomPath).parent_path().string();
  if (!Folder.empty()) {
    const std::string FolderProblem = PrepareOutputDirectory(Folder);
    if (!FolderProblem.empty()) return Call.Failure(FolderProblem);
  }
  std::ofstream Out(RomPath, std::ios::binary | std::ios::trunc);
  if (!Out) return Call.Failure("cannot write " + RomPath + ": " + std::strerror(errno));
  Out.write(reinterpret_cast<const char *>(Packed.Rom.data()), (std::streamsize)Packed.Rom.size());
  Out.close();
  if (!Out) return Call.Failure("cannot write " + RomPath + ": " + std::strerror(errno));
  const optionrom::DescribeResult Rom = optionrom::DescribeOptionRom(Packed.Rom);
  char Line[200];
  std::snprintf(
      Line, sizeof(Line),
      "%s: %zu bytes (%u blocks), vendor 0x%04X, device 0x%04X, class 0x%06X, subsystem %u, machine 0x%04X, "
      "EFI image at 0x%X",
      RomPath.c_str(), Packed.Rom.size(), Rom.Rom.InitializationBlocks, Rom.Rom.VendorId, Rom.Rom.DeviceId,
      Rom.Rom.ClassCode, Rom.Rom.EfiSubsystem, Rom.Rom.EfiMachineType, Rom.Rom.EfiImageOffset);
  Call.Out << Line << "\n";
  return kExitOk;
}

}  // namespace tav410tool
