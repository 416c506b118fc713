// The runtime services of the running image.
#include "Library/UefiRuntimeServicesTableLib.h"

#include "Library/DebugLib.h"

// Caches the runtime services pointer, which stays NULL until the constructor runs and also when
// it gets no system table.
EFI_RUNTIME_SERVICES *gRT = NULL;

EFI_STATUS UefiRuntimeServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gRT = SystemTable != NULL ? SystemTable->RuntimeServices : NULL;
  ASSERT_AT("UefiRuntimeServicesTableLib", __LINE__, gRT != NULL);
  return EFI_SUCCESS;
}
