// Walking and building device paths.
#pragma once

#include "Protocol/DevicePath.h"

BOOLEAN IsDevicePathEnd(const VOID *Node);  // Type 0x7F, SubType 0xFF
UINTN DevicePathNodeLength(const VOID *Node);
UINT16 SetDevicePathNodeLength(VOID *Node, UINTN Length);
EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(const VOID *Node);
VOID SetDevicePathEndNode(VOID *Node);
// Bytes of the whole path, end node included; 0 for NULL.
UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// A new pool copy of DevicePath with the first node of DevicePathNode placed before a new
// end node; NULL when pool is exhausted. A NULL DevicePath counts as an empty path.
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                               const EFI_DEVICE_PATH_PROTOCOL *DevicePathNode);
