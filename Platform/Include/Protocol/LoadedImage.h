// EFI_LOADED_IMAGE_PROTOCOL: where an image came from and where it lies in memory.
#pragma once

#include "Protocol/DevicePath.h"
#include "Uefi/UefiSpec.h"

#define EFI_LOADED_IMAGE_PROTOCOL_GUID               \
  {                                                  \
    0x5b1b31a1, 0x9562, 0x11d2, {                    \
      0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b \
    }                                                \
  }
extern EFI_GUID gEfiLoadedImageProtocolGuid;

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;             // the device the image was loaded from
  EFI_DEVICE_PATH_PROTOCOL *FilePath;  // the image's path on that device
  VOID *Reserved;
  UINT32 LoadOptionsSize;  // bytes
  VOID *LoadOptions;       // for a shell command: its whole command line, CHAR16
  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_STATUS(EFIAPI *Unload)(EFI_HANDLE ImageHandle);
};
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24, "loaded image layout");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 48, "loaded image layout");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 80, "loaded image layout");
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 96, "loaded image layout");

// The whole device path of a loaded image (device and file), on the image's handle.
#define EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID   \
  {                                                  \
    0xbc62157e, 0x3e33, 0x4fec, {                    \
      0x99, 0x20, 0x2d, 0x3b, 0x36, 0xd7, 0x50, 0xdf \
    }                                                \
  }
extern EFI_GUID gEfiLoadedImageDevicePathProtocolGuid;
