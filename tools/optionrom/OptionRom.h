// Packs UEFI driver images into a PCI expansion ROM: one ROM image per EFI image, chained,
// each with the 0xAA55 header and its EFI fields, a "PCIR" data structure and the PE32+
// image, in whole 512-byte blocks; the last carries the last-image flag. Firmware starts the
// image of its own processor (the header's machine type) and skips the others.
//
// Each EFI image ends exactly where its ROM image ends; the padding to the block boundary goes
// between the headers and the image (the header's EFI image offset says where it starts).
// Firmware hands everything from that offset to the end of the ROM image to LoadImage, and
// firmware that checks signatures hashes all of it: a signed image followed by padding no
// longer matches its signature.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Tx410Identity.h"

namespace optionrom {

// What the PCIR data structure says about the card the ROM belongs to; the TX410 unless
// asked otherwise.
struct RomIdentity {
  uint16_t VendorId = tx410::TX410_VENDOR_ID;
  uint16_t DeviceId = tx410::TX410_DEVICE_ID;
  uint32_t ClassCode = tx410::TX410_CLASS_CODE;  // base class, sub-class, programming interface
  uint16_t CodeRevision = 0;
};

// Byte positions of the expansion ROM header and the PCI data structure.
namespace layout {
constexpr uint16_t RomSignature = 0xAA55;
constexpr uint32_t EfiSignature = 0x0EF1;
constexpr uint8_t CodeTypeEfi = 3;
constexpr uint8_t LastImageIndicator = 0x80;
constexpr size_t BlockSize = 512;

constexpr size_t HeaderSignature = 0x00;       // UINT16
constexpr size_t InitializationSize = 0x02;    // UINT16, 512-byte units
constexpr size_t HeaderEfiSignature = 0x04;    // UINT32
constexpr size_t EfiSubsystem = 0x08;          // UINT16
constexpr size_t EfiMachineType = 0x0A;        // UINT16
constexpr size_t CompressionType = 0x0C;       // UINT16, 0 = uncompressed
constexpr size_t EfiImageHeaderOffset = 0x16;  // UINT16
constexpr size_t PcirOffset = 0x18;            // UINT16
constexpr size_t HeaderSize = 0x1A;

// Relative to the PCIR structure.
constexpr size_t PcirSignature = 0x00;  // "PCIR"
constexpr size_t PcirVendorId = 0x04;
constexpr size_t PcirDeviceId = 0x06;
constexpr size_t PcirDeviceList = 0x08;
constexpr size_t PcirLength = 0x0A;       // UINT16, bytes of the structure
constexpr size_t PcirRevision = 0x0C;     // UINT8
constexpr size_t PcirClassCode = 0x0D;    // 3 bytes: interface, sub-class, base class
constexpr size_t PcirImageLength = 0x10;  // UINT16, 512-byte units
constexpr size_t PcirCodeRevision = 0x12;
constexpr size_t PcirCodeType = 0x14;
constexpr size_t PcirIndicator = 0x15;
constexpr size_t PcirMaxRuntimeLength = 0x16;  // PCI 3.0 from here
constexpr size_t PcirConfigUtility = 0x18;
constexpr size_t PcirDmtfClp = 0x1A;
constexpr size_t PcirStructureSize = 0x1C;  // PCI 3.0 layout
constexpr size_t PcirShortestSize = 0x18;   // PCI 2.x layout
constexpr uint8_t PcirStructureRevision = 3;

// Where the packer puts its parts: the PCIR right after the header, the EFI image no earlier
// than ImageEarliest and so that it ends with the ROM image.
constexpr size_t PcirPosition = 0x1C;
constexpr size_t ImageEarliest = 0x40;

// The ROM BAR most cards decode; a ROM packed for a larger one is the user's explicit choice.
constexpr size_t CommonRomBarBytes = 64 * 1024;
}  // namespace layout

struct PackResult {
  std::vector<uint8_t> Rom;  // empty on failure
  std::string Error;         // why it failed
  std::string Warning;       // packed, but past the common ROM BAR size
  bool PastRomBar = false;   // failed for the size alone: a larger ROM BAR would take it
  bool Ok() const { return Error.empty(); }
};

// One EFI image to pack, and the name errors call it by (its path, say).
struct EfiImageFile {
  std::string Name;
  std::vector<uint8_t> Bytes;
};

// Builds the ROM from PE32+ EFI images, in the order given, all with the same identity. The
// subsystem and machine type of each come from its own PE header. Refused, with the image at
// fault named: no image at all, one that is not a PE32+ EFI image or would not fit the
// 16-bit size fields, and two for the same machine (firmware would start both); and a ROM
// larger than the ROM BAR it is packed for (RomBarBytes), which the card could not show
// whole. A ROM past 64 KiB, packed for a larger ROM BAR, carries a warning that says so.
PackResult PackEfiOptionRom(const std::vector<EfiImageFile> &EfiImages, const RomIdentity &Identity,
                            size_t RomBarBytes = layout::CommonRomBarBytes);

// A ROM BAR size as a user gives it, in bytes or with a K suffix ("131072", "128K"): a power of
// two from 2 KiB to 16 MiB, as a PCI expansion ROM BAR decodes. Empty on success, else why not.
std::string ParseRomBarSize(const std::string &Text, size_t &Bytes);

// Every field of one image's headers, as a reader finds it.
struct RomDescription {
  size_t Start = 0;  // byte offset of the image in the ROM
  uint16_t Signature = 0;
  uint16_t InitializationBlocks = 0;
  uint32_t EfiSignature = 0;
  uint16_t EfiSubsystem = 0;
  uint16_t EfiMachineType = 0;
  uint16_t CompressionType = 0;
  uint16_t EfiImageOffset = 0;
  uint16_t PcirOffset = 0;
  uint16_t VendorId = 0;
  uint16_t DeviceId = 0;
  uint16_t DeviceListOffset = 0;
  uint16_t PcirLength = 0;
  uint8_t PcirRevision = 0;
  uint32_t ClassCode = 0;
  uint16_t ImageBlocks = 0;
  uint16_t CodeRevision = 0;
  uint8_t CodeType = 0;
  uint8_t Indicator = 0;
  uint16_t MaxRuntimeBlocks = 0;
  uint16_t ConfigUtilityOffset = 0;  // PCIR revision 3
  uint16_t DmtfClpOffset = 0;        // PCIR revision 3
  uint8_t Checksum = 0;              // the image's bytes summed modulo 256
  bool LastImage() const { return (Indicator & layout::LastImageIndicator) != 0; }
};

struct DescribeResult {
  RomDescription Rom;
  std::string Error;
  bool Ok() const { return Error.empty(); }
};

// Reads back the first image of a ROM; refuses one without both signatures or whose
// offsets point outside it.
DescribeResult DescribeOptionRom(const std::vector<uint8_t> &Rom);

// Every image of a ROM, from the first to the one marked last.
struct InspectResult {
  std::vector<RomDescription> Images;
  size_t TrailingBytes = 0;  // after the last image
  std::string Error;         // the images before the fault are kept
  bool Ok() const { return Error.empty(); }
};
InspectResult InspectOptionRom(const std::vector<uint8_t> &Rom);

// The bytes of the EFI image inside an image of Rom: from its EFI image offset to the end
// of the image's length.
std::vector<uint8_t> EfiImageBytes(const std::vector<uint8_t> &Rom, const RomDescription &Image);

}  // namespace optionrom
