// mkoptionrom IN.efi... OUT.rom [--vendor 0xVVVV] [--device 0xDDDD] [--class 0xCCCCCC] [--bar-size B]
// Packs UEFI driver images into one PCI expansion ROM, an image each, in the order given, no
// larger than the ROM BAR (64 KiB unless --bar-size says otherwise).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "OptionRom.h"

namespace {

int Usage() {
  const optionrom::RomIdentity Default;  // the TX410's
  std::fprintf(stderr,
               "usage: mkoptionrom IN.efi... OUT.rom [--vendor 0x%04X] [--device 0x%04X] [--class 0x%06X] "
               "[--bar-size 64K]\n",
               Default.VendorId, Default.DeviceId, Default.ClassCode);
  return 2;
}

bool ParseNumber(const char *Text, uint32_t Max, uint32_t &Value) {
  char *End = nullptr;
  const unsigned long Parsed = std::strtoul(Text, &End, 0);
  if (End == Text || *End != '\0' || Parsed > Max) {
    return false;
  }
  Value = static_cast<uint32_t>(Parsed);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  int Files = 1;
  while (Files < argc && std::strncmp(argv[Files], "--", 2) != 0) Files++;
  if (Files < 3) {
    return Usage();
  }
  optionrom::RomIdentity Identity;
  size_t RomBarBytes = optionrom::layout::CommonRomBarBytes;
  for (int I = Files; I < argc; I += 2) {
    if (I + 1 >= argc) {
      return Usage();
    }
    if (std::strcmp(argv[I], "--bar-size") == 0) {
      const std::string Problem = optionrom::ParseRomBarSize(argv[I + 1], RomBarBytes);
      if (!Problem.empty()) {
        std::fprintf(stderr, "mkoptionrom: %s\n", Problem.c_str());
        return 2;
      }
      continue;
    }
    uint32_t Value = 0;
    const bool Is16 = std::strcmp(argv[I], "--vendor") == 0 || std::strcmp(argv[I], "--device") == 0;
    if (!ParseNumber(argv[I + 1], Is16 ? 0xFFFF : 0xFFFFFF, Value)) {
      std::fprintf(stderr, "mkoptionrom: bad value %s for %s\n", argv[I + 1], argv[I]);
      return 2;
    }
    if (std::strcmp(argv[I], "--vendor") == 0) {
      Identity.VendorId = static_cast<uint16_t>(Value);
    } else if (std::strcmp(argv[I], "--device") == 0) {
      Identity.DeviceId = static_cast<uint16_t>(Value);
    } else if (std::strcmp(argv[I], "--class") == 0) {
      Identity.ClassCode = Value;
    } else {
      return Usage();
    }
  }

  std::vector<optionrom::EfiImageFile> Images;
  for (int I = 1; I + 1 < Files; I++) {
    std::ifstream In(argv[I], std::ios::binary);
    if (!In) {
      std::fprintf(stderr, "mkoptionrom: cannot read %s\n", argv[I]);
      return 1;
    }
    Images.push_back({argv[I], std::vector<uint8_t>((std::istreambuf_iterator<char>(In)),
                                                    std::istreambuf_iterator<char>())});
  }
  const char *OutPath = argv[Files - 1];
  const optionrom::PackResult Packed = optionrom::PackEfiOptionRom(Images, Identity, RomBarBytes);
  if (!Packed.Ok()) {
    std::fprintf(stderr, "mkoptionrom: %s\n", Packed.Error.c_str());
    return 1;
  }
  if (!Packed.Warning.empty()) std::fprintf(stderr, "mkoptionrom: warning: %s\n", Packed.Warning.c_str());
  std::ofstream Out(OutPath, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Packed.Rom.data()),
            static_cast<std::streamsize>(Packed.Rom.size()));
  if (!Out) {
    std::fprintf(stderr, "mkoptionrom: cannot write %s\n", OutPath);
    return 1;
  }
  return 0;
}
