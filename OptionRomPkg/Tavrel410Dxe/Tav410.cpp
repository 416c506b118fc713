// Tav410Dxe's entry point and driver binding: which controllers it claims, how it brings one
// up to a published GOP, and how it gives everything back.
#include "Tav410.h"

#include "IndustryStandard/Acpi.h"
#include "IndustryStandard/Pci.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/DevicePathLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Library/UefiDriverEntryPoint.h"
#include "Library/UefiLib.h"
#include "Tav410ComponentName.h"
#include "Tav410GraphicsOutput.h"
#include "Tav410Private.h"
#include "Tav410VideoModes.h"

EFI_DRIVER_BINDING_PROTOCOL gTav410DriverBinding = {
    Tav410ControllerDriverSupported,
    Tav410ControllerDriverStart,
    Tav410ControllerDriverStop,
    0x10,
    NULL,
    NULL,
};

EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL gTav410DriverSupportedEfiVersion = {
    sizeof(EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL),
    0,
};

namespace {

// UEFI 2.10: major revision in the high half, minor in the low half.
constexpr UINT32 kSupportedEfiRevision = (2u << 16) | 10u;

// IO, MEMORY and BUS_MASTER: what the controller needs to scan out (its frame buffer and
// registers are BARs).
constexpr UINT64 kEnabledPciAttributes =
    EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;
static_assert(kEnabledPciAttributes == 0x700, "attributes Start needs");

constexpr UINT64 kVgaIoDecodes = EFI_PCI_IO_ATTRIBUTE_VGA_IO | EFI_PCI_IO_ATTRIBUTE_VGA_IO_16;
static_assert(kVgaIoDecodes == 0x40010, "the two VGA I/O decodes");

// The legacy VGA ranges Start asks for after the BARs' decodes: VGA memory and the one VGA I/O
// decode the function supports (the 10-bit one where it offers neither or both), of what it
// supports. A PCI bus driver grants them to one adapter only, so beside onboard graphics, a
// BMC's display or a second TX410 they are refused, and the controller works without them.
UINT64 Tav410VgaAttributes(UINT64 Supports) {
  const UINT64 VgaIo = (Supports & kVgaIoDecodes) == EFI_PCI_IO_ATTRIBUTE_VGA_IO_16
                           ? EFI_PCI_IO_ATTRIBUTE_VGA_IO_16
                           : EFI_PCI_IO_ATTRIBUTE_VGA_IO;
  return (EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY | VgaIo) & Supports;
}

// ACPI video output device: device-ID scheme, detectable by the BIOS, display type 1 (VGA CRT
// or VESA analogue monitor), head, port and index 0.
constexpr UINT32 kDisplayOutputAdr = 0x80010100;

// Contexts of the controllers Start left claimed, with or without a published GOP.
TAV410_PRIVATE_DATA *mTav410StartedControllers = NULL;

VOID Tav410RememberStarted(TAV410_PRIVATE_DATA *Private) {
  Private->NextStarted = mTav410StartedControllers;
  mTav410StartedControllers = Private;
}

TAV410_PRIVATE_DATA *Tav410FindStarted(EFI_HANDLE Controller) {
  for (TAV410_PRIVATE_DATA *Private = mTav410StartedControllers; Private != NULL;
       Private = Private->NextStarted) {
    if (Private->Controller == Controller) {
      return Private;
    }
  }
  return NULL;
}

VOID Tav410ForgetStarted(TAV410_PRIVATE_DATA *Private) {
  for (TAV410_PRIVATE_DATA **Link = &mTav410StartedControllers; *Link != NULL; Link = &(*Link)->NextStarted) {
    if (*Link == Private) {
      *Link = Private->NextStarted;
      return;
    }
  }
}

BOOLEAN Tav410IsAcceptedRemainingPath(const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  if (RemainingDevicePath == NULL || IsDevicePathEnd(RemainingDevicePath)) {
    return TRUE;
  }
  return RemainingDevicePath->Type == ACPI_DEVICE_PATH && RemainingDevicePath->SubType == ACPI_ADR_DP &&
         DevicePathNodeLength(RemainingDevicePath) == sizeof(ACPI_ADR_DEVICE_PATH);
}

EFI_STATUS Tav410RemoveChildHandle(TAV410_PRIVATE_DATA *Private) {
  if (Private->Handle == NULL) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(Private->Handle, &gEfiDevicePathProtocolGuid,
                                                               Private->GopDevicePath, (VOID *)NULL);
  if (!EFI_ERROR(Status)) {
    Private->Handle = NULL;
  }
  return Status;
}

// Releases what the GOP constructor and SetMode allocated, and the child's device path once
// no handle carries it any more.
VOID Tav410FreeOutputRecords(TAV410_PRIVATE_DATA *Private) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode = Private->GraphicsOutput.Mode;
  if (Mode != NULL) {
    if (Mode->Info != NULL) {
      gBS->FreePool(Mode->Info);
    }
    gBS->FreePool(Mode);
    Private->GraphicsOutput.Mode = NULL;
  }
  if (Private->LineBuffer != NULL) {
    gBS->FreePool(Private->LineBuffer);
    Private->LineBuffer = NULL;
  }
  if (Private->GopDevicePath != NULL && Private->Handle == NULL) {
    gBS->FreePool(Private->GopDevicePath);
    Private->GopDevicePath = NULL;
  }
}

VOID Tav410BuildChildDevicePath(TAV410_PRIVATE_DATA *Private,
                                const EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath,
                                const EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  if (RemainingDevicePath == NULL) {
    ACPI_ADR_DEVICE_PATH AdrNode;
    ZeroMem(&AdrNode, sizeof(AdrNode));
    AdrNode.Header.Type = ACPI_DEVICE_PATH;
    AdrNode.Header.SubType = ACPI_ADR_DP;
    AdrNode.ADR = kDisplayOutputAdr;
    SetDevicePathNodeLength(&AdrNode.Header, sizeof(AdrNode));
    Private->GopDevicePath = AppendDevicePathNode(ParentDevicePath, &AdrNode.Header);
  } else if (IsDevicePathEnd(RemainingDevicePath)) {
    Private->GopDevicePath = NULL;
  } else {
    Private->GopDevicePath = AppendDevicePathNode(ParentDevicePath, RemainingDevicePath);
  }
}

}  // namespace

EFI_STATUS EFIAPI InitializeTav410(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // A fresh image starts with no started controllers (the host tests load it many times).
  mTav410StartedControllers = NULL;

  EFI_STATUS Status =
      EfiLibInstallDriverBindingComponentName2(ImageHandle, SystemTable, &gTav410DriverBinding, ImageHandle,
                                               &gTav410ComponentName, &gTav410ComponentName2);
  ASSERT_EFI_ERROR_AT(TAV410_SOURCE_NAME, Tav410LineEntryDriverBinding, Status);

  gTav410DriverSupportedEfiVersion.FirmwareVersion = kSupportedEfiRevision;
  Status = gBS->InstallMultipleProtocolInterfaces(&ImageHandle, &gEfiDriverSupportedEfiVersionProtocolGuid,
                                                  &gTav410DriverSupportedEfiVersion, (VOID *)NULL);
  ASSERT_EFI_ERROR_AT(TAV410_SOURCE_NAME, Tav410LineEntrySupportedVersion, Status);
  return Status;
}

EFI_STATUS ProcessModuleEntryPointList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return InitializeTav410(ImageHandle, SystemTable);
}

EFI_STATUS EFIAPI Tav410ControllerDriverSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                                  EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  EFI_PCI_IO_PROTOCOL *PciIo = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, (VOID **)&PciIo,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  PCI_TYPE00 Pci;
  Status = PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, 0, sizeof(Pci) / sizeof(UINT32), &Pci);
  if (!EFI_ERROR(Status)) {
    if (Pci.Hdr.VendorId != tx410::TX410_VENDOR_ID || Pci.Hdr.DeviceId != tx410::TX410_DEVICE_ID) {
      Status = EFI_UNSUPPORTED;
    } else if (!Tav410IsAcceptedRemainingPath(RemainingDevicePath)) {
      Status = EFI_UNSUPPORTED;
    }
  }

  gBS->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
  return Status;
}

EFI_STATUS EFIAPI Tav410ControllerDriverStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                              EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  DEBUG((DEBUG_ERROR | DEBUG_INFO, TAV410_VERSION_TEXT));

  TAV410_PRIVATE_DATA *Private = (TAV410_PRIVATE_DATA *)AllocateZeroPool(sizeof(TAV410_PRIVATE_DATA));
  if (Private == NULL) {
    DEBUG((DEBUG_ERROR, "line:%d,Status:%r\n", Tav410LineStartAllocateContext, EFI_OUT_OF_RESOURCES));
    return EFI_OUT_OF_RESOURCES;
  }
  Private->Signature = TAV410_PRIVATE_DATA_SIGNATURE;
  Private->Handle = NULL;
  Private->Controller = Controller;
  BOOLEAN PciIoOpened = FALSE;
  BOOLEAN AttributesSaved = FALSE;

  EFI_STATUS Status;
  UINT64 Supports = 0;
  EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath = NULL;

  Status = gBS->OpenProtocol(Controller, &gEfiPciIoProtocolGuid, (VOID **)&Private->PciIo,
                             This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "line:%d,Status:%r\n", Tav410LineStartOpenPciIo, Status));
    goto Error;
  }
  PciIoOpened = TRUE;

  Status = Private->PciIo->Attributes(Private->PciIo, EfiPciIoAttributeOperationSupported, 0, &Supports);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "line:%d,Status:%r\n", Tav410LineStartSupportedAttributes, Status));
    goto Error;
  }

  // Exactly one of the two VGA I/O decodes is what the chip expects; anything else is
  // reported, but the controller still works through its BARs.
  if ((Supports & kVgaIoDecodes) == 0 || (Supports & kVgaIoDecodes) == kVgaIoDecodes) {
    DEBUG((DEBUG_ERROR, "line:%d,Status:0x%x\n", Tav410LineStartVgaDecodeStatus, (UINT32)Status));
    DEBUG((DEBUG_ERROR, "line:%d,Status:%r\n", Tav410LineStartVgaDecodeUnsupported, EFI_UNSUPPORTED));
  }

  Status = Private->PciIo->Attributes(Private->PciIo, EfiPciIoAttributeOperationGet, 0,
                                      &Private->OriginalPciAttributes);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "line:%d,Status:%r\n", Tav410LineStartSaveAttributes, Status));
    goto Error;
  }

  AttributesSaved = TRUE;
  Status = Private->PciIo->Attributes(Private->PciIo, EfiPciIoAttributeOperationEnable, kEnabledPciAttributes,
                                      NULL);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "line:%d,Status:%r\n", Tav410LineStartEnableAttributes, Status));
    goto Error;
  }
  // Refused where another adapter holds the VGA ranges: not an error, the BARs are enough.
  if (Tav410VgaAttributes(Supports) != 0) {
    const EFI_STATUS VgaStatus = Private->PciIo->Attributes(Private->PciIo, EfiPciIoAttributeOperationEnable,
                                                            Tav410VgaAttributes(Supports), NULL);
    if (EFI_ERROR(VgaStatus)) {
      DEBUG((DEBUG_INFO, "Tav410: VGA decodes not granted (%r), going on without them\n", VgaStatus));
    }
  }

  Status = gBS->HandleProtocol(Controller, &gEfiDevicePathProtocolGuid, (VOID **)&ParentDevicePath);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "line:%d,Status:%r\n", Tav410LineStartParentDevicePath, Status));
    goto Error;
  }

  Tav410BuildChildDevicePath(Private, ParentDevicePath, RemainingDevicePath);
  if (Private->GopDevicePath != NULL) {
    Private->Handle = NULL;
    // Not fatal: GOP on Controller works without the child. A handle that did not come
    // into being is not ours to remove later.
    if (EFI_ERROR(gBS->InstallMultipleProtocolInterfaces(&Private->Handle, &gEfiDevicePathProtocolGuid,
                                                         Private->GopDevicePath, (VOID *)NULL))) {
      Private->Handle = NULL;
    }
  }

  for (UINT32 Index = 0; Index < TAV410_MODE_COUNT; Index++) {
    Private->ModeData[Index].ModeNumber = Index;
    Private->ModeData[Index].HorizontalResolution = mTav410VideoModes[Index].HorizontalResolution;
    Private->ModeData[Index].VerticalResolution = mTav410VideoModes[Index].VerticalResolution;
    Private->ModeData[Index].ColorDepth = mTav410VideoModes[Index].ColorDepth;
    Private->ModeData[Index].RefreshRate = mTav410VideoModes[Index].RefreshRate;
  }

  if (Private->GopDevicePath == NULL) {
    // Claimed without output: Stop still finds the controller through the started list.
    Tav410RememberStarted(Private);
    return EFI_SUCCESS;
  }

  Status = Tav410GraphicsOutputConstructor(Private);
  ASSERT_EFI_ERROR_AT(TAV410_SOURCE_NAME, Tav410LineStartGraphicsOutput, Status);
  if (EFI_ERROR(Status)) {
    goto Error;
  }

  Status = gBS->InstallMultipleProtocolInterfaces(&Controller, &gEfiGraphicsOutputProtocolGuid,
                                                  &Private->GraphicsOutput, (VOID *)NULL);
  if (!EFI_ERROR(Status)) {
    Tav410RememberStarted(Private);
    return Status;
  }

Error:
  Tav410RemoveChildHandle(Private);
  Tav410FreeOutputRecords(Private);
  if (PciIoOpened) {
    if (AttributesSaved) {
      Private->PciIo->Attributes(Private->PciIo, EfiPciIoAttributeOperationSet,
                                 Private->OriginalPciAttributes, NULL);
    }
    gBS->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
  }
  gBS->FreePool(Private);
  return Status;
}

EFI_STATUS EFIAPI Tav410ControllerDriverStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                             UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) {
  TAV410_PRIVATE_DATA *Private = Tav410FindStarted(Controller);
  if (Private == NULL) {
    return EFI_UNSUPPORTED;
  }
  if (Private->Signature != TAV410_PRIVATE_DATA_SIGNATURE) {
    DebugAssert(TAV410_SOURCE_NAME, Tav410LineStopSignature, "CR has Bad Signature");
    // Nothing in a damaged context can be trusted enough to tear down.
    return EFI_DEVICE_ERROR;
  }

  if (Private->GraphicsOutput.Mode != NULL) {
    EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(Controller, &gEfiGraphicsOutputProtocolGuid,
                                                                 &Private->GraphicsOutput, (VOID *)NULL);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = Tav410RemoveChildHandle(Private);
    if (EFI_ERROR(Status)) {
      // Leave the controller as it was, still publishing.
      gBS->InstallMultipleProtocolInterfaces(&Controller, &gEfiGraphicsOutputProtocolGuid,
                                             &Private->GraphicsOutput, (VOID *)NULL);
      return Status;
    }
  }
  Tav410FreeOutputRecords(Private);

  Private->PciIo->Attributes(Private->PciIo, EfiPciIoAttributeOperationSet, Private->OriginalPciAttributes,
                             NULL);
  gBS->CloseProtocol(Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);

  Tav410ForgetStarted(Private);
  gBS->FreePool(Private);
  return EFI_SUCCESS;
}
