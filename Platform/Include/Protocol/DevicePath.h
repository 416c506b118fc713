// EFI_DEVICE_PATH_PROTOCOL: a packed sequence of variable-length nodes ended by an end node.
#pragma once

#include "Uefi/UefiBaseType.h"

// clang-format off
#define EFI_DEVICE_PATH_PROTOCOL_GUID \
  { 0x09576e91, 0x6d3f, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b } }
// clang-format on
extern EFI_GUID gEfiDevicePathProtocolGuid;

struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  // Two bytes instead of a UINT16 keep the header's alignment at 1, so a node may begin at any
  // address. A 12-byte node stores 0x0C, 0x00; a walk adds this length to reach the next node.
  UINT8 Length[2];  // little-endian node length, header included
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "device path node header");

#define HARDWARE_DEVICE_PATH 0x01
#define HW_PCI_DP 0x01
#define HW_VENDOR_DP 0x04
#define ACPI_DEVICE_PATH 0x02
#define ACPI_DP 0x01
#define ACPI_ADR_DP 0x03
#define MEDIA_DEVICE_PATH 0x04
#define MEDIA_FILEPATH_DP 0x04
#define MEDIA_RELATIVE_OFFSET_RANGE_DP 0x08
#define END_DEVICE_PATH_TYPE 0x7F
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF

#pragma pack(push, 1)
struct PCI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
};
// The UINT32 members would raise the alignment to 4 without packing. A 6-byte PCI node may precede
// this one, which then starts at an address that is not a multiple of 4.
struct ACPI_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
};
struct ACPI_ADR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ADR;
};
// 4 header bytes and a 16-byte GUID. Vendor data may follow, and Length then counts it too.
struct VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};
#pragma pack(pop)
static_assert(sizeof(PCI_DEVICE_PATH) == 6, "PCI node");
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12, "ACPI HID node");
static_assert(sizeof(ACPI_ADR_DEVICE_PATH) == 8, "ACPI ADR node");
static_assert(offsetof(ACPI_ADR_DEVICE_PATH, ADR) == 4, "ACPI ADR node");
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20, "vendor node");
