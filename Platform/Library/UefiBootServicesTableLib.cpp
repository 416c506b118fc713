// The image handle, system table and boot services of the running image.
#include "Library/UefiBootServicesTableLib.h"

#include "Library/DebugLib.h"

EFI_HANDLE gImageHandle = NULL;
EFI_SYSTEM_TABLE *gST = NULL;
EFI_BOOT_SERVICES *gBS = NULL;

EFI_STATUS UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  ASSERT_AT("UefiBootServicesTableLib", __LINE__, gImageHandle != NULL);
  gST = SystemTable;
  ASSERT_AT("UefiBootServicesTableLib", __LINE__, gST != NULL);
  // Where a failed assertion does not halt, a missing table must not be dereferenced.
  gBS = SystemTable != NULL ? SystemTable->BootServices : NULL;
  ASSERT_AT("UefiBootServicesTableLib", __LINE__, gBS != NULL);
  return EFI_SUCCESS;
}
