// The TX410 as a PCI function: what its configuration header says it is, and its two memory
// BARs. The driver claims the function by these identifiers, the device model presents them,
// the probe looks for them and the option-ROM packer writes them into the ROM.
#pragma once

#include "Uefi/UefiBaseType.h"

namespace tx410 {

constexpr UINT16 TX410_VENDOR_ID = 0x1E5C;
constexpr UINT16 TX410_DEVICE_ID = 0x0410;
constexpr UINT8 TX410_REVISION_ID = 0x01;
constexpr UINT32 TX410_CLASS_CODE = 0x030000;  // base class, sub-class, programming interface
constexpr UINT16 TX410_SUBSYSTEM_VENDOR_ID = TX410_VENDOR_ID;
constexpr UINT16 TX410_SUBSYSTEM_ID = TX410_DEVICE_ID;

// BAR 0: the frame buffer, prefetchable memory. BAR 1: the register file, 32-bit registers.
constexpr UINT8 TX410_FRAME_BUFFER_BAR = 0;
constexpr UINT8 TX410_REGISTER_BAR = 1;
constexpr UINT64 TX410_FRAME_BUFFER_SIZE = 32ull << 20;
constexpr UINT64 TX410_REGISTER_FILE_SIZE = 1ull << 20;

}  // namespace tx410
