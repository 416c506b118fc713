/*
 * Finds driver bindings in the firmware's handle database, either by the driver's published name
 * or by who holds a controller's PCI I/O, and turns device paths into text. The search by holder
 * falls back on the search by name. Bindings handed out still belong to their drivers, while the
 * texts are the caller's to free.
 */
#include "OurDriver.h"

#include "Library/BaseLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Protocol/ComponentName2.h"
#include "Protocol/DevicePathToText.h"
#include "Protocol/LoadedImage.h"
#include "Protocol/PciIo.h"

UINTN OurDriverBindings(EFI_DRIVER_BINDING_PROTOCOL **Found, UINTN Capacity) {
  UINTN Count = 0;
  UINTN Ours = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(
          gBS->LocateHandleBuffer(ByProtocol, &gEfiDriverBindingProtocolGuid, NULL, &Count, &Handles))) {
    return 0;
  }
  for (UINTN I = 0; I < Count; I++) {
    EFI_DRIVER_BINDING_PROTOCOL *Binding = NULL;
    EFI_COMPONENT_NAME2_PROTOCOL *Names = NULL;
    CHAR16 *Name = NULL;
    // The name is asked for last, once the handle has shown both protocols; a driver without
    // Component Name 2 is passed over.
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[I], &gEfiDriverBindingProtocolGuid, (VOID **)&Binding)) &&
        !EFI_ERROR(gBS->HandleProtocol(Handles[I], &gEfiComponentName2ProtocolGuid, (VOID **)&Names)) &&
        !EFI_ERROR(Names->GetDriverName(Names, (CHAR8 *)"en", &Name)) &&
        StrCmp(Name, u"Tavrel TX410 GOP Driver") == 0) {
      // Counting goes on when Found is full: with Capacity 1 and two copies, the first is stored
      // and 2 is returned, so callers must bound their loops by both numbers.
      if (Ours < Capacity) {
        Found[Ours] = Binding;
      }
      Ours++;
    }
  }
  gBS->FreePool(Handles);
  return Ours;
}

EFI_DRIVER_BINDING_PROTOCOL *OurDriverBinding() {
  EFI_DRIVER_BINDING_PROTOCOL *Found = NULL;
  return OurDriverBindings(&Found, 1) > 0 ? Found : NULL;
}

EFI_DRIVER_BINDING_PROTOCOL *DriverBindingRunning(EFI_HANDLE Controller) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = NULL;
  UINTN Count = 0;
  EFI_DRIVER_BINDING_PROTOCOL *Found = NULL;
  if (!EFI_ERROR(gBS->OpenProtocolInformation(Controller, &gEfiPciIoProtocolGuid, &Entries, &Count))) {
    for (UINTN I = 0; I < Count && Found == NULL; I++) {
      // For an open by driver, the agent is the handle that carries the driver's binding; the
      // driver's name is not compared here.
      if ((Entries[I].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 &&
          EFI_ERROR(
              gBS->HandleProtocol(Entries[I].AgentHandle, &gEfiDriverBindingProtocolGuid, (VOID **)&Found))) {
        // Keeps the loop looking after an agent without a binding.
        Found = NULL;
      }
    }
    gBS->FreePool(Entries);
  }
  // Reached with NULL also when the open information cannot be read, so the result alone does not
  // prove that this driver runs the controller.
  return Found != NULL ? Found : OurDriverBinding();
}

CHAR16 *DevicePathText(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = NULL;
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, NULL, (VOID **)&ToText)) ||
      EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, (VOID **)&Path))) {
    return NULL;
  }
  return ToText->ConvertDevicePathToText(Path, FALSE, FALSE);
}

CHAR16 *DriverImageText(const EFI_DRIVER_BINDING_PROTOCOL *Binding) {
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = NULL;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, NULL, (VOID **)&ToText)) ||
      EFI_ERROR(gBS->HandleProtocol(Binding->ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded)) ||
      Loaded->FilePath == NULL) {
    return NULL;
  }
  return ToText->ConvertDevicePathToText(Loaded->FilePath, FALSE, FALSE);
}
