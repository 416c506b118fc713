// tav410 rom [EFI...] [--out ROM] [--bar-size BYTES]: driver images, by default the build's
// (one per processor), packed as one PCI option ROM that fits the card's ROM BAR.
// tav410 rom --inspect ROM: every field of every image of a ROM.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>

#include "Cli.h"
#include "FileBytes.h"
#include "Locations.h"
#include "OptionRom.h"
#include "OutputDirectory.h"
#include "PeImage.h"

namespace tav410tool {

namespace {

// "  name                  value" lines, one per field.
class FieldList {
 public:
  explicit FieldList(std::ostream &Out) : Out_(Out) {}
  // The format attribute counts the hidden this as argument 1, so the format string is argument 3
  // and its values start at 4. With it the compiler checks each call's values against the format.
  void Line(const char *Name, const char *Format, ...) __attribute__((format(printf, 3, 4))) {
    // A value longer than 199 characters is cut here, not written past the buffer.
    char Value[200];
    va_list Args;
    va_start(Args, Format);
    std::vsnprintf(Value, sizeof(Value), Format, Args);
    va_end(Args);
    // This holds the longest cut value with its name and newline: 2 + 22 + 1 + 199 + 1 = 225
    // characters. A name may exceed the 22 columns, up to 56, before the newline would be lost.
    char Text[260];
    std::snprintf(Text, sizeof(Text), "  %-22s %s\n", Name, Value);
    Out_ << Text;
  }

 private:
  std::ostream &Out_;
};

// Returns string literals, so the pointer stays valid for as long as the program runs. A code
// without a case here still prints, as "unknown".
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

// Works from the decoded description D and goes back to the bytes in Rom only at the end, to look
// inside an uncompressed EFI image. The early returns there cut only the last lines, so the header
// and PCIR fields are printed for every image.
void PrintImage(std::ostream &Out, const std::vector<uint8_t> &Rom, size_t Index,
                const optionrom::RomDescription &D) {
  const bool Efi = D.CodeType == optionrom::layout::CodeTypeEfi;
  // Lengths in the headers count blocks, not bytes: with PCI's 512-byte block, an image of 3
  // blocks is 1536 bytes long.
  const unsigned Bytes = D.ImageBlocks * (unsigned)optionrom::layout::BlockSize;
  char Title[160];
  std::snprintf(Title, sizeof(Title), "image %zu at 0x%zX: %u bytes, %s%s%s\n", Index, D.Start, Bytes,
                CodeTypeName(D.CodeType), Efi ? ", for " : "",
                Efi ? optionrom::MachineName(D.EfiMachineType) : "");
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
  // The three fields below came with revision 3 of the PCI data structure. In an older one, the
  // bytes at their place mean something else.
  if (D.PcirRevision >= 3) {
    F.Line("max runtime length", "%u blocks", D.MaxRuntimeBlocks);
    F.Line("config utility offset", "0x%04X", D.ConfigUtilityOffset);
    F.Line("DMTF CLP offset", "0x%04X", D.DmtfClpOffset);
  }
  // Only a legacy BIOS checks the sum; firmware starts an EFI image whatever its bytes sum to.
  if (Efi)
    F.Line("checksum",
           "0x%02X (the image's bytes summed; UEFI firmware does not check it, only a legacy BIOS "
           "image must sum to 0x00)",
           D.Checksum);
  else if (D.CodeType == 0)
    F.Line("checksum", "0x%02X (the image's bytes summed; %s)", D.Checksum,
           D.Checksum == 0 ? "0x00, as a legacy BIOS requires"
                           : "a legacy BIOS refuses an image that does not sum to 0x00");
  else
    F.Line("checksum", "0x%02X (the image's bytes summed)", D.Checksum);
  if (!Efi) return;
  // The PE headers can be read only from plain bytes, so a compressed image ends its list here.
  if (D.CompressionType != 0) {
    F.Line("EFI image", "compressed; not read");
    return;
  }
  const std::vector<uint8_t> Image = optionrom::EfiImageBytes(Rom, D);
  optionrom::PeImageFacts Facts;
  // An empty string means success, as with the other helpers used here; Facts is used only after
  // that check.
  const std::string Problem = optionrom::ReadPeImageFacts(Image, Facts);
  if (!Problem.empty()) {
    // The text goes through "%s" so that a percent sign in it is not taken for a conversion.
    F.Line("EFI image", "%s", Problem.c_str());
    return;
  }
  F.Line("EFI image", "PE32+, subsystem %u, machine 0x%04X, %s", Facts.Subsystem, Facts.Machine,
         optionrom::DescribeSignature(Image, Facts).Text.c_str());
}

// Prints whatever images could be decoded before it reports an error, so a damaged ROM still shows
// its readable part. The error then makes the exit code a failure.
int Inspect(const Invocation &Call, const std::string &RomPath) {
  std::vector<uint8_t> Rom;
  const std::string Unread = ReadFileBytes(RomPath, Rom);
  if (!Unread.empty()) return Call.Failure(Unread);
  const optionrom::InspectResult Result = optionrom::InspectOptionRom(Rom);
  Call.Out << RomPath << ": " << Rom.size() << " bytes, " << Result.Images.size()
           << (Result.Images.size() == 1 ? " image" : " images");
  // Bytes after the last image are mentioned only when the whole chain was read; after an error
  // the count would say nothing about where the last image ends.
  if (Result.Ok() && Result.TrailingBytes != 0)
    Call.Out << ", " << Result.TrailingBytes << " bytes after the last";
  Call.Out << "\n";
  for (size_t I = 0; I < Result.Images.size(); I++) PrintImage(Call.Out, Rom, I, Result.Images[I]);
  if (!Result.Ok()) return Call.Failure(RomPath + ": " + Result.Error);
  return kExitOk;
}

}  // namespace

// Reads and checks every driver image first, then packs them, and only then touches the output
// folder, so a bad input leaves an existing ROM file as it was. The report at the end is decoded
// from the packed bytes.
int RomCommand(const Invocation &Call) {
  if (Call.Args.Has("inspect")) {
    // The two uses share no options: a mixture is a usage error, not a guess at which one was
    // meant.
    if (!Call.Args.Positional.empty() || Call.Args.Has("out") || Call.Args.Has("bar-size")) {
      return Call.UsageError("--inspect reads a ROM; it does not go with driver images, --out or --bar-size");
    }
    return Inspect(Call, Call.Args.Value("inspect"));
  }
  const Locations &Found = FindLocations();
  // Images beside the tool matter only when none are named; with paths on the command line this
  // search may come up empty.
  if (Call.Args.Positional.empty() && Found.Images.empty())
    return Call.Failure("no driver images given, and none beside this tool: looked for " + Found.Where);
  // The order of Paths is the order of packing, and the report at the end pairs the two by index.
  const std::vector<std::string> Paths =
      Call.Args.Positional.empty() ? DriverImages(Found) : Call.Args.Positional;
  const std::string RomPath = Call.Args.Value("out", "out/Tav410Dxe.rom");
  std::vector<optionrom::EfiImageFile> Images;
  for (const std::string &Path : Paths) {
    std::vector<uint8_t> Image;
    const std::string Unread = ReadFileBytes(Path, Image);
    // The hint suits only the default images: a path the user typed gets the plain read error,
    // while a missing default means an incomplete install or a build not yet done.
    if (!Unread.empty())
      return Call.Failure(Unread + (!Call.Args.Positional.empty() ? ""
                                    : Found.Installed             ? " (the install lacks it)"
                                                                  : " (build it first)"));
    // An empty file gets its own message, ahead of the driver check.
    if (Image.empty()) return Call.Failure(Path + " is empty: no driver image in it");
    const std::string NotADriver = optionrom::CheckBootServiceDriver(Image);
    if (!NotADriver.empty()) return Call.Failure(Path + " cannot go into the option ROM: " + NotADriver);
    // The bytes are moved, not copied; Image is declared inside the loop, so the next file starts
    // with a new vector.
    Images.push_back({Path, std::move(Image)});
  }
  // The default applies unless --bar-size replaces it. A size that does not parse ends the command
  // before anything is packed.
  size_t RomBarBytes = optionrom::layout::CommonRomBarBytes;
  if (Call.Args.Has("bar-size")) {
    const std::string Problem = optionrom::ParseRomBarSize(Call.Args.Value("bar-size"), RomBarBytes);
    if (!Problem.empty()) return Call.UsageError("--bar-size: " + Problem);
  }
  const optionrom::PackResult Packed =
      optionrom::PackEfiOptionRom(Images, optionrom::RomIdentity{}, RomBarBytes);
  // The hint about --bar-size is added only when the ROM is too large for the BAR and the user has
  // not already chosen a size.
  if (!Packed.Ok()) {
    return Call.Failure(Packed.Error + (!Packed.PastRomBar || Call.Args.Has("bar-size")
                                            ? ""
                                            : " (a card with a larger one: --bar-size)"));
  }
  // A bare name such as "card.rom" has no parent path, so there is no folder to prepare;
  // "out/card.rom" gives "out".
  const std::string Folder = std::filesystem::path(RomPath).parent_path().string();
  if (!Folder.empty()) {
    const std::string FolderProblem = PrepareOutputDirectory(Folder);
    if (!FolderProblem.empty()) return Call.Failure(FolderProblem);
  }
  const std::string Unwritten = WriteFileBytes(RomPath, Packed.Rom.data(), Packed.Rom.size());
  if (!Unwritten.empty()) return Call.Failure(Unwritten);
  // Decoding the finished ROM makes the report show what the file holds, not what was asked for.
  // The code below relies on at least one image, for Images[0], and on one image per path in the
  // same order, for Paths[I].
  const optionrom::InspectResult Rom = optionrom::InspectOptionRom(Packed.Rom);
  // The paths go to the stream as they are: a fixed buffer would cut a deep checkout's paths.
  char Line[160];
  std::snprintf(Line, sizeof(Line), ": %zu bytes, %zu %s, vendor 0x%04X, device 0x%04X, class 0x%06X\n",
                Packed.Rom.size(), Rom.Images.size(), Rom.Images.size() == 1 ? "image" : "images",
                Rom.Images[0].VendorId, Rom.Images[0].DeviceId, Rom.Images[0].ClassCode);
  Call.Out << RomPath << Line;
  // A warning goes to the error stream and leaves the exit code at success, because the ROM has
  // been written.
  if (!Packed.Warning.empty()) Call.Err << "tav410 rom: warning: " << Packed.Warning << "\n";
  for (size_t I = 0; I < Rom.Images.size(); I++) {
    const optionrom::RomDescription &D = Rom.Images[I];
    std::snprintf(
        Line, sizeof(Line),
        "  image %zu at 0x%04zX: %s (machine 0x%04X), subsystem %u, %u blocks, EFI image at 0x%04X%s, from ",
        I, D.Start, optionrom::MachineName(D.EfiMachineType), D.EfiMachineType, D.EfiSubsystem, D.ImageBlocks,
        D.EfiImageOffset, D.LastImage() ? ", last image" : "");
    Call.Out << Line << Paths[I] << "\n";
  }
  return kExitOk;
}

}  // namespace tav410tool
