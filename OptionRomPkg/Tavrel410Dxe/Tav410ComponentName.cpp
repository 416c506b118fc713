// The names the driver gives itself and its controllers, for both component-name interfaces.
#include "Tav410ComponentName.h"

#include "Library/UefiBootServicesTableLib.h"
#include "Library/UefiLib.h"
#include "Protocol/PciIo.h"
#include "Tav410.h"

EFI_COMPONENT_NAME_PROTOCOL gTav410ComponentName = {
    Tav410ComponentNameGetDriverName,
    Tav410ComponentNameGetControllerName,
    (CHAR8 *)"eng",
};

EFI_COMPONENT_NAME2_PROTOCOL gTav410ComponentName2 = {
    Tav410ComponentNameGetDriverName,
    Tav410ComponentNameGetControllerName,
    (CHAR8 *)"en",
};

namespace {

constexpr EFI_UNICODE_STRING_TABLE mTav410DriverNameTable[] = {
    {"eng;en", u"Tavrel TX410 GOP Driver"},
    {NULL, NULL},
};

constexpr EFI_UNICODE_STRING_TABLE mTav410ControllerNameTable[] = {
    {"eng;en", u"Tavrel TX410 PCI Adapter"},
    {NULL, NULL},
};

EFI_STATUS Tav410LookupName(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language,
                            const EFI_UNICODE_STRING_TABLE *Table, CHAR16 **Name) {
  // The ISO 639-2 interface is the only one that matches on three-letter codes.
  return LookupUnicodeString2(Language, This->SupportedLanguages, Table, Name, This == &gTav410ComponentName);
}

}  // namespace

EFI_STATUS EFIAPI Tav410ComponentNameGetDriverName(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language,
                                                   CHAR16 **DriverName) {
  return Tav410LookupName(This, Language, mTav410DriverNameTable, DriverName);
}

EFI_STATUS EFIAPI Tav410ComponentNameGetControllerName(EFI_COMPONENT_NAME_PROTOCOL *This,
                                                       EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                                       CHAR8 *Language, CHAR16 **ControllerName) {
  // The driver names no child handle, the one Start creates included.
  if (ChildHandle != NULL) {
    return EFI_UNSUPPORTED;
  }
  if (ControllerHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  // A BY_DRIVER open that comes back EFI_ALREADY_STARTED means Start holds the controller.
  EFI_PCI_IO_PROTOCOL *PciIo = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(ControllerHandle, &gEfiPciIoProtocolGuid, (VOID **)&PciIo,
                                        gTav410DriverBinding.DriverBindingHandle, ControllerHandle,
                                        EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (Status == EFI_SUCCESS) {
    gBS->CloseProtocol(ControllerHandle, &gEfiPciIoProtocolGuid, gTav410DriverBinding.DriverBindingHandle,
                       ControllerHandle);
    return EFI_UNSUPPORTED;
  }
  if (Status != EFI_ALREADY_STARTED) {
    return EFI_UNSUPPORTED;
  }

  return Tav410LookupName(This, Language, mTav410ControllerNameTable, ControllerName);
}
