// Walking and building device paths: packed nodes, each with a little-endian length that
// includes its 4-byte header, ended by an end-entire node.
#include "Library/DevicePathLib.h"

#include "Library/BaseMemoryLib.h"
#include "Library/MemoryAllocationLib.h"

namespace {
// A node is at least its header, and the end node is nothing but a header.
constexpr UINTN kNodeHeaderSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);
constexpr UINTN kEndNodeSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);
}  // namespace

// Both bytes must match: a node that ends only one instance of a path has the same type, and the
// walk goes on past it.
BOOLEAN IsDevicePathEnd(const VOID *Node) {
  const EFI_DEVICE_PATH_PROTOCOL *Header = (const EFI_DEVICE_PATH_PROTOCOL *)Node;
  return Header->Type == END_DEVICE_PATH_TYPE && Header->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

UINTN DevicePathNodeLength(const VOID *Node) {
  const EFI_DEVICE_PATH_PROTOCOL *Header = (const EFI_DEVICE_PATH_PROTOCOL *)Node;
  // Joined from single bytes, as a packed node may sit at an odd address. Bytes 0x2C, 0x01 give
  // 0x012C, or 300.
  return (UINTN)Header->Length[0] | ((UINTN)Header->Length[1] << 8);
}

// Only the low 16 bits are kept, so Length must not exceed 65535.
UINT16 SetDevicePathNodeLength(VOID *Node, UINTN Length) {
  EFI_DEVICE_PATH_PROTOCOL *Header = (EFI_DEVICE_PATH_PROTOCOL *)Node;
  Header->Length[0] = (UINT8)Length;
  Header->Length[1] = (UINT8)(Length >> 8);
  return (UINT16)Length;
}

EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(const VOID *Node) {
  return (EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)Node + DevicePathNodeLength(Node));
}

VOID SetDevicePathEndNode(VOID *Node) {
  EFI_DEVICE_PATH_PROTOCOL *Header = (EFI_DEVICE_PATH_PROTOCOL *)Node;
  Header->Type = END_DEVICE_PATH_TYPE;
  Header->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength(Header, kEndNodeSize);
}

// The size counts the end node: nodes of 12 and 6 bytes give 12 + 6 + 4 = 22. Zero means a null or
// malformed path.
UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == NULL) {
    return 0;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath;
  while (!IsDevicePathEnd(Node)) {
    // A node shorter than its header would never advance: the path is malformed.
    if (DevicePathNodeLength(Node) < kNodeHeaderSize) {
      return 0;
    }
    Node = NextDevicePathNode(Node);
  }
  return (UINTN)((const UINT8 *)Node - (const UINT8 *)DevicePath) + kEndNodeSize;
}

// Builds a new path in pool and leaves both inputs as they were; the caller frees it. A null path
// counts as empty, and a null node gives a plain copy. A 22-byte path and an 8-byte node take 18 +
// 8 + 4 = 30 bytes.
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                               const EFI_DEVICE_PATH_PROTOCOL *DevicePathNode) {
  UINTN PathBytes = 0;
  if (DevicePath != NULL) {
    UINTN PathSize = GetDevicePathSize(DevicePath);
    // Subtracting the end node's size from 0 would wrap to a huge count.
    if (PathSize == 0) {
      return NULL;
    }
    PathBytes = PathSize - kEndNodeSize;
  }
  UINTN NodeBytes = DevicePathNode != NULL ? DevicePathNodeLength(DevicePathNode) : 0;
  if (DevicePathNode != NULL && NodeBytes < kNodeHeaderSize) {
    return NULL;
  }

  UINT8 *Result = (UINT8 *)AllocatePool(PathBytes + NodeBytes + kEndNodeSize);
  if (Result == NULL) {
    return NULL;
  }
  if (PathBytes != 0) {
    CopyMem(Result, DevicePath, PathBytes);
  }
  if (NodeBytes != 0) {
    CopyMem(Result + PathBytes, DevicePathNode, NodeBytes);
  }
  SetDevicePathEndNode(Result + PathBytes + NodeBytes);
  return (EFI_DEVICE_PATH_PROTOCOL *)Result;
}
