// The component-name interfaces of both flavours and their two operations.
#pragma once

#include "Protocol/ComponentName.h"
#include "Protocol/ComponentName2.h"

extern EFI_COMPONENT_NAME_PROTOCOL gTav410ComponentName;
extern EFI_COMPONENT_NAME2_PROTOCOL gTav410ComponentName2;

EFI_STATUS EFIAPI Tav410ComponentNameGetDriverName(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language,
                                                   CHAR16 **DriverName);
EFI_STATUS EFIAPI Tav410ComponentNameGetControllerName(EFI_COMPONENT_NAME_PROTOCOL *This,
                                                       EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                                       CHAR8 *Language, CHAR16 **ControllerName);
