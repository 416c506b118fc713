// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL and the EFI_FILE_PROTOCOL of its files.
#pragma once

#include "Uefi/UefiBaseType.h"

// Gives access to the files of a volume. A caller finds the file system interface by this GUID,
// calls OpenVolume for the root directory, and opens further files relative to a handle it already
// has. Directories and files share one interface type, and each handle obtained has to be closed.
#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID         \
  {                                                  \
    0x964e5b22, 0x6459, 0x11d2, {                    \
      0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b \
    }                                                \
  }
extern EFI_GUID gEfiSimpleFileSystemProtocolGuid;

#define EFI_FILE_MODE_READ 0x0000000000000001ULL
#define EFI_FILE_MODE_WRITE 0x0000000000000002ULL
// Valid only together with read and write, so creating a file passes 0x8000000000000003.
#define EFI_FILE_MODE_CREATE 0x8000000000000000ULL

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  // FileName is resolved against This when it is relative. Attributes matter just when the file is
  // created.
  EFI_STATUS(EFIAPI *Open)
  (EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, CHAR16 *FileName, UINT64 OpenMode,
   UINT64 Attributes);
  EFI_STATUS(EFIAPI *Close)(EFI_FILE_PROTOCOL *This);
  // Closes the handle even when the deletion fails, so it must not be used or closed afterwards.
  EFI_STATUS(EFIAPI *Delete)(EFI_FILE_PROTOCOL *This);
  // BufferSize is the room on entry and the bytes read on return; success with 0 means the end of
  // the file.
  EFI_STATUS(EFIAPI *Read)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *Write)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *GetPosition)(EFI_FILE_PROTOCOL *This, UINT64 *Position);
  // A position of all ones moves to the end of the file, for appending.
  EFI_STATUS(EFIAPI *SetPosition)(EFI_FILE_PROTOCOL *This, UINT64 Position);
  EFI_STATUS(EFIAPI *GetInfo)
  (EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *SetInfo)
  (EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *Flush)(EFI_FILE_PROTOCOL *This);
  // Revision 2 adds OpenEx, ReadEx, WriteEx and FlushEx, which nothing here calls.
};
static_assert(offsetof(EFI_FILE_PROTOCOL, Write) == 40, "file protocol layout");
static_assert(offsetof(EFI_FILE_PROTOCOL, Flush) == 80, "file protocol layout");

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);
};
static_assert(sizeof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL) == 16, "simple file system layout");
