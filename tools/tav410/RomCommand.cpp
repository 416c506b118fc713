// tav410 rom [--image EFI] [--out ROM]: the shipped image packed as a PCI option ROM.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "Cli.h"
#include "OptionRom.h"

namespace tav410tool {

int RomCommand(const Invocation &Call) {
  if (!Call.Args.Positional.empty())
    return Call.UsageError("unexpected argument '" + Call.Args.Positional[0] + "'");
  const std::string ImagePath = Call.Args.Value("image", std::string(TAV410_IMAGE_DIR) + "/Tav410Dxe.efi");
  const std::string RomPath = Call.Args.Value("out", "Tav410Dxe.rom");
  std::ifstream In(ImagePath, std::ios::binary);
  if (!In) return Call.Failure("cannot read the driver image " + ImagePath + " (build it first)");
  const std::vector<uint8_t> Image((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  const optionrom::PackResult Packed = optionrom::PackEfiOptionRom(Image, optionrom::RomIdentity{});
  if (!Packed.Ok()) return Call.Failure(ImagePath + ": " + Packed.Error);
  std::ofstream Out(RomPath, std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Packed.Rom.data()), (std::streamsize)Packed.Rom.size());
  Out.close();
  if (!Out) return Call.Failure("cannot write " + RomPath);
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
