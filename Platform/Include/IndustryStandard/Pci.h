// The type 0 PCI configuration header.
#pragma once

#include "Uefi/UefiBaseType.h"

#pragma pack(push, 1)
struct PCI_DEVICE_INDEPENDENT_REGION {
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT16 Command;
  UINT16 Status;
  UINT8 RevisionID;
  UINT8 ClassCode[3];  // programming interface, sub-class, base class
  UINT8 CacheLineSize;
  UINT8 LatencyTimer;
  UINT8 HeaderType;
  UINT8 BIST;
};
struct PCI_DEVICE_HEADER_TYPE_REGION {
  UINT32 Bar[6];
  UINT32 CISPtr;
  UINT16 SubsystemVendorID;
  UINT16 SubsystemID;
  UINT32 ExpansionRomBar;
  UINT8 CapabilityPtr;
  UINT8 Reserved1[3];
  UINT32 Reserved2;
  UINT8 InterruptLine;
  UINT8 InterruptPin;
  UINT8 MinGnt;
  UINT8 MaxLat;
};
struct PCI_TYPE00 {
  PCI_DEVICE_INDEPENDENT_REGION Hdr;
  PCI_DEVICE_HEADER_TYPE_REGION Device;
};
#pragma pack(pop)
static_assert(sizeof(PCI_DEVICE_INDEPENDENT_REGION) == 16, "PCI header layout");
static_assert(offsetof(PCI_TYPE00, Device.SubsystemVendorID) == 0x2C, "PCI header layout");
static_assert(sizeof(PCI_TYPE00) == 64, "PCI header layout");

#define PCI_CLASS_DISPLAY 0x03
#define PCI_CLASS_DISPLAY_VGA 0x00
