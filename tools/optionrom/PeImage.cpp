#include "PeImage.h"

#include <cstdio>
#include <iterator>

#include "LittleEndian.h"

namespace optionrom {

namespace {

constexpr uint16_t kPe32PlusMagic = 0x20B;
// Offsets in the PE32+ optional header.
constexpr size_t kSubsystem = 68;
constexpr size_t kNumberOfRvaAndSizes = 108;
constexpr size_t kSecurityDirectory = 112 + 4 * 8;  // data directory 4
constexpr size_t kWinCertificateHeader = 8;         // dwLength, wRevision, wCertificateType

std::string Hex(uint32_t Value, int Digits) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "0x%0*X", Digits, Value);
  return Text;
}

}  // namespace

std::string ReadPeImageFacts(const std::vector<uint8_t> &Image, PeImageFacts &Facts) {
  Facts = {};
  if (Image.size() < 0x40 || Image[0] != 'M' || Image[1] != 'Z') {
    return "not a PE image (no MZ header)";
  }
  const uint64_t Pe = Get32(Image, 0x3C);
  const uint64_t Optional = Pe + 24;  // after the signature (4) and the COFF header (20)
  if (Optional + kSubsystem + 2 > Image.size() || Get32(Image, Pe) != 0x00004550) {
    return "not a PE image (no PE signature)";
  }
  if (Get16(Image, Optional) != kPe32PlusMagic) {
    return "not a PE32+ image";
  }
  Facts.Machine = Get16(Image, Pe + 4);
  Facts.Subsystem = Get16(Image, Optional + kSubsystem);
  if (Facts.Subsystem < pe::SubsystemEfiApplication || Facts.Subsystem > pe::SubsystemEfiRuntimeDriver) {
    return "not an EFI image (subsystem " + std::to_string(Facts.Subsystem) + ")";
  }
  const uint16_t OptionalSize = Get16(Image, Pe + 20);
  if (OptionalSize >= kSecurityDirectory + 8 && Optional + kSecurityDirectory + 8 <= Image.size() &&
      Get32(Image, Optional + kNumberOfRvaAndSizes) > 4) {
    Facts.CertificateTableOffset = Get32(Image, Optional + kSecurityDirectory);
    Facts.CertificateTableSize = Get32(Image, Optional + kSecurityDirectory + 4);
  }
  return {};
}

std::string CheckBootServiceDriver(const std::vector<uint8_t> &Image) {
  PeImageFacts Facts;
  const std::string Problem = ReadPeImageFacts(Image, Facts);
  if (!Problem.empty()) return Problem;
  if (Facts.Subsystem != pe::SubsystemEfiBootServiceDriver) {
    return "subsystem " + std::to_string(Facts.Subsystem) + " (" + SubsystemName(Facts.Subsystem) +
           "), not " + std::to_string(pe::SubsystemEfiBootServiceDriver) + " (" +
           SubsystemName(pe::SubsystemEfiBootServiceDriver) + ")";
  }
  std::string Supported;
  for (size_t I = 0; I < std::size(SupportedMachines); I++) {
    const uint16_t Machine = SupportedMachines[I];
    if (Facts.Machine == Machine) return {};
    Supported += std::string(I == 0                                  ? ""
                             : I + 1 == std::size(SupportedMachines) ? " or "
                                                                     : ", ") +
                 Hex(Machine, 4) + " (" + MachineName(Machine) + ")";
  }
  return "machine " + Hex(Facts.Machine, 4) + " (" + MachineName(Facts.Machine) + "), not " + Supported;
}

Signature DescribeSignature(const std::vector<uint8_t> &Image, const PeImageFacts &Facts) {
  const uint64_t Start = Facts.CertificateTableOffset;
  const uint64_t End = Start + Facts.CertificateTableSize;
  if (Facts.CertificateTableSize == 0) return {false, "unsigned (no certificate table)"};
  const std::string Where =
      std::to_string(Facts.CertificateTableSize) + " bytes at " + Hex((uint32_t)Start, 4);
  if (End > Image.size())
    return {false, "unsigned: the certificate table (" + Where + ") runs past the image"};
  // WIN_CERTIFICATE entries, each padded to 8 bytes.
  unsigned Authenticode = 0;
  for (uint64_t Entry = Start; Entry < End;) {
    if (Entry + kWinCertificateHeader > End) return {false, "unsigned: a certificate entry is cut off"};
    const uint32_t Length = Get32(Image, Entry);
    if (Length < kWinCertificateHeader || Entry + Length > End) {
      return {false, "unsigned: a certificate entry's length (" + std::to_string(Length) + ") is wrong"};
    }
    if (Get16(Image, Entry + 4) == pe::CertificateRevision2 &&
        Get16(Image, Entry + 6) == pe::CertificateTypePkcsSignedData) {
      Authenticode++;
    }
    Entry += (Length + 7) / 8 * 8;
  }
  if (Authenticode == 0)
    return {false, "unsigned: the certificate table (" + Where + ") has no Authenticode entry"};
  return {true, "signed (Authenticode" +
                    (Authenticode > 1 ? " x " + std::to_string(Authenticode) : std::string()) +
                    ", certificate table of " + Where + ")"};
}

const char *MachineName(uint16_t Machine) {
  switch (Machine) {
    case 0x014C:
      return "IA-32";
    case pe::MachineX64:
      return "x64";
    case 0x0EBC:
      return "EFI byte code";
    case pe::MachineAArch64:
      return "AArch64";
    case pe::MachineRiscV64:
      return "RISC-V 64";
    default:
      return "unknown";
  }
}

const char *SubsystemName(uint16_t Subsystem) {
  switch (Subsystem) {
    case pe::SubsystemEfiApplication:
      return "EFI application";
    case pe::SubsystemEfiBootServiceDriver:
      return "EFI boot-service driver";
    case pe::SubsystemEfiRuntimeDriver:
      return "EFI runtime driver";
    default:
      return "unknown";
  }
}

}  // namespace optionrom
