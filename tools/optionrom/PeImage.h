// What a PE32+ file says about itself: the machine it runs on, its EFI subsystem, and the
// Authenticode certificate table in its security data directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace optionrom {

namespace pe {
constexpr uint16_t MachineX64 = 0x8664;
constexpr uint16_t MachineAArch64 = 0xAA64;
constexpr uint16_t MachineRiscV64 = 0x5064;
constexpr uint16_t SubsystemEfiApplication = 10;
constexpr uint16_t SubsystemEfiBootServiceDriver = 11;
constexpr uint16_t SubsystemEfiRuntimeDriver = 12;
constexpr uint16_t CertificateRevision2 = 0x0200;
constexpr uint16_t CertificateTypePkcsSignedData = 0x0002;  // Authenticode
}  // namespace pe

struct PeImageFacts {
  uint16_t Machine = 0;
  uint16_t Subsystem = 0;
  // The security data directory: a file offset and size, both 0 in an unsigned image.
  uint32_t CertificateTableOffset = 0;
  uint32_t CertificateTableSize = 0;
};

// Reads a PE32+ image with an EFI subsystem. Empty on success, else why Image is not one.
std::string ReadPeImageFacts(const std::vector<uint8_t> &Image, PeImageFacts &Facts);

// The processors a TX410 option ROM carries images for.
constexpr uint16_t SupportedMachines[] = {pe::MachineX64, pe::MachineAArch64, pe::MachineRiscV64};

// Empty when Image is what a TX410 option ROM carries, a PE32+ EFI boot-service driver for
// a supported machine; else the reason it is not ("subsystem 10 (EFI application), not 11
// (EFI boot-service driver)").
std::string CheckBootServiceDriver(const std::vector<uint8_t> &Image);

// Whether the certificate table of an image holds an Authenticode signature: "signed
// (Authenticode, 1704 bytes at 0x4000)", "unsigned (no certificate table)", or what is wrong.
struct Signature {
  bool Signed = false;
  std::string Text;
};
Signature DescribeSignature(const std::vector<uint8_t> &Image, const PeImageFacts &Facts);

// "x64", "EFI boot-service driver"; "unknown" for anything else.
const char *MachineName(uint16_t Machine);
const char *SubsystemName(uint16_t Subsystem);

}  // namespace optionrom
