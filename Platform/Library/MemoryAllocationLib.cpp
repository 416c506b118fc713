// Boot-services pool of type EfiBootServicesData.
#include "Library/MemoryAllocationLib.h"

#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/UefiBootServicesTableLib.h"

// Wraps the boot-services pool so that a failed allocation shows as a null pointer instead of a
// status. gBS must be set before any call, and the caller gives each buffer back through FreePool.
VOID *AllocatePool(UINTN AllocationSize) {
  VOID *Buffer = NULL;
  EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, AllocationSize, &Buffer);
  return EFI_ERROR(Status) ? NULL : Buffer;
}

VOID *AllocateZeroPool(UINTN AllocationSize) {
  VOID *Buffer = AllocatePool(AllocationSize);
  if (Buffer != NULL) {
    ZeroMem(Buffer, AllocationSize);
  }
  return Buffer;
}

VOID FreePool(VOID *Buffer) {
  EFI_STATUS Status = gBS->FreePool(Buffer);
  ASSERT_EFI_ERROR_AT("MemoryAllocationLib", __LINE__, Status);
}
