// Tav410Dxe as the firmware holds it: its driver binding, found by the driver's name, and
// device paths as the firmware writes them.
#pragma once

#include "Protocol/DevicePath.h"
#include "Protocol/DriverBinding.h"

// The driver binding of the first driver named "Tavrel TX410 GOP Driver"; NULL if none.
EFI_DRIVER_BINDING_PROTOCOL *OurDriverBinding();

// Up to Capacity driver bindings named "Tavrel TX410 GOP Driver", in the handle database's
// order, into Found; returns how many there are (a board may hold the driver in its firmware
// and on the card's ROM both).
UINTN OurDriverBindings(EFI_DRIVER_BINDING_PROTOCOL **Found, UINTN Capacity);

// The driver binding of the driver that holds Controller's PCI I/O by driver (the one that
// runs it), or OurDriverBinding() when none does.
EFI_DRIVER_BINDING_PROTOCOL *DriverBindingRunning(EFI_HANDLE Controller);

// The text of the file path the driver of Binding was loaded from (an option ROM's offset, or a
// file), in a pool string the caller frees, or NULL.
CHAR16 *DriverImageText(const EFI_DRIVER_BINDING_PROTOCOL *Binding);

// The text of Handle's device path in a pool string the caller frees, or NULL.
CHAR16 *DevicePathText(EFI_HANDLE Handle);
