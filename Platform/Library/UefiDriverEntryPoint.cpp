// The image entry point: the library constructors, then the module's own entry point.
#include "Library/UefiDriverEntryPoint.h"

#include "Library/SerialPortLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Library/UefiRuntimeServicesTableLib.h"

void ProcessLibraryConstructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // The port first: the table constructors assert, and an assertion is only seen on the port.
  SerialPortInitialize();
  UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  UefiRuntimeServicesTableLibConstructor(ImageHandle, SystemTable);
}

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ProcessLibraryConstructorList(ImageHandle, SystemTable);
  return ProcessModuleEntryPointList(ImageHandle, SystemTable);
}
