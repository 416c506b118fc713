// elf2pe --subsystem <efi_application|efi_boot_service_driver|efi_runtime_driver> IN.elf OUT.efi
// Converts a position-independent ELF image into a PE32+ EFI image (ElfToPe.h). On any
// error nothing is written, and an OUT.efi of an earlier run is removed, so that a build
// never goes on with a stale image.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "ElfToPe.h"
#include "PeImage.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: elf2pe --subsystem efi_application|efi_boot_service_driver|efi_runtime_driver IN.elf "
               "OUT.efi\n");
  return 2;
}

int Fail(const char *OutPath, const std::string &Text) {
  std::remove(OutPath);
  std::fprintf(stderr, "elf2pe: %s\n", Text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5 || std::strcmp(argv[1], "--subsystem") != 0) return Usage();
  const struct {
    const char *Name;
    uint16_t Subsystem;
  } kSubsystems[] = {
      {"efi_application", optionrom::pe::SubsystemEfiApplication},
      {"efi_boot_service_driver", optionrom::pe::SubsystemEfiBootServiceDriver},
      {"efi_runtime_driver", optionrom::pe::SubsystemEfiRuntimeDriver},
  };
  uint16_t Subsystem = 0;
  for (const auto &S : kSubsystems) {
    if (std::strcmp(argv[2], S.Name) == 0) Subsystem = S.Subsystem;
  }
  if (Subsystem == 0) return Usage();
  const char *InPath = argv[3];
  const char *OutPath = argv[4];

  std::ifstream In(InPath, std::ios::binary);
  if (!In) return Fail(OutPath, std::string("cannot read ") + InPath + ": " + std::strerror(errno));
  const std::vector<uint8_t> Elf((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  const elf2pe::ConvertResult Converted = elf2pe::ConvertElfToPe(Elf, Subsystem);
  if (!Converted.Ok()) return Fail(OutPath, std::string(InPath) + ": " + Converted.Error);
  std::ofstream Out(OutPath, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Converted.Image.data()), (std::streamsize)Converted.Image.size());
  Out.close();
  if (!Out) return Fail(OutPath, std::string("cannot write ") + OutPath + ": " + std::strerror(errno));
  return 0;
}
