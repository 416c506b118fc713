// Tav410SecureBootLauncher: the boot application (EFI/BOOT/BOOTX64.EFI) of the Secure Boot
// run, where the firmware refuses its own unsigned shell. It reports which option-ROM drivers
// the firmware started, loads the signed and the unsigned driver images from its own volume,
// lets the signed driver bind the emulated controller, and powers the machine off.
#include "Guid/GlobalVariable.h"
#include "HarnessConsole.h"
#include "Library/BaseLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DevicePathLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Library/UefiDriverEntryPoint.h"
#include "Library/UefiRuntimeServicesTableLib.h"
#include "Protocol/ComponentName2.h"
#include "Protocol/DevicePathToText.h"
#include "Protocol/DriverBinding.h"
#include "Protocol/GraphicsOutput.h"
#include "Protocol/LoadedImage.h"
#include "Tav410EmulatorProtocol.h"

namespace {

// The slots the QEMU run gives the devices with the signed and the unsigned ROM.
const CHAR16 kSignedRomPath[] = u"Pci(0x5,0x0)/Offset(";
const CHAR16 kUnsignedRomPath[] = u"Pci(0x6,0x0)";

EFI_HANDLE mImageHandle;

bool Contains(const CHAR16 *Text, const CHAR16 *Part) {
  const UINTN PartLength = StrLen(Part);
  for (const CHAR16 *T = Text; *T != 0; T++) {
    UINTN I = 0;
    while (I < PartLength && T[I] == Part[I]) {
      I++;
    }
    if (I == PartLength) {
      return true;
    }
  }
  return false;
}

bool SecureBootIsOn() {
  UINT8 Value = 0;
  UINTN Size = sizeof(Value);
  EFI_STATUS Status = gRT->GetVariable((CHAR16 *)u"SecureBoot", &gEfiGlobalVariableGuid, NULL, &Size, &Value);
  return ReportCheck(!EFI_ERROR(Status) && Value == 1, "Secure Boot is on (SecureBoot = %d, %r)", Value,
                     Status);
}

// Lists the drivers named "Tavrel TX410 GOP Driver" with the full path of their image.
void CheckOptionRomDrivers() {
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = NULL;
  gBS->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, NULL, (VOID **)&ToText);
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  UINTN FromSignedRom = 0, FromUnsignedRom = 0;
  if (ToText != NULL && !EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiDriverBindingProtocolGuid, NULL,
                                                           &Count, &Handles))) {
    for (UINTN I = 0; I < Count; I++) {
      EFI_DRIVER_BINDING_PROTOCOL *Binding = NULL;
      EFI_COMPONENT_NAME2_PROTOCOL *Names = NULL;
      EFI_DEVICE_PATH_PROTOCOL *ImagePath = NULL;
      CHAR16 *Name = NULL;
      if (EFI_ERROR(gBS->HandleProtocol(Handles[I], &gEfiDriverBindingProtocolGuid, (VOID **)&Binding)) ||
          EFI_ERROR(gBS->HandleProtocol(Handles[I], &gEfiComponentName2ProtocolGuid, (VOID **)&Names)) ||
          EFI_ERROR(Names->GetDriverName(Names, (CHAR8 *)"en", &Name)) ||
          StrCmp(Name, u"Tavrel TX410 GOP Driver") != 0 ||
          EFI_ERROR(gBS->HandleProtocol(Binding->ImageHandle, &gEfiLoadedImageDevicePathProtocolGuid,
                                        (VOID **)&ImagePath))) {
        continue;
      }
      CHAR16 *Text = ToText->ConvertDevicePathToText(ImagePath, FALSE, FALSE);
      if (Text == NULL) {
        continue;
      }
      ConsolePrint("TAV410-SB: driver image %s\n", Text);
      if (Contains(Text, kSignedRomPath)) {
        FromSignedRom++;
        ReportCheck(true, "ROM driver loaded from %s", Text);
      }
      if (Contains(Text, kUnsignedRomPath)) {
        FromUnsignedRom++;
      }
      gBS->FreePool(Text);
    }
    gBS->FreePool(Handles);
  }
  if (FromSignedRom == 0) {
    ReportCheck(false, "ROM driver loaded from the signed ROM at %s", kSignedRomPath);
  }
  // Whether the firmware verifies option ROMs at all is its own policy; report what it did.
  if (FromUnsignedRom == 0) {
    ReportCheck(true, "no ROM driver from %s (the unsigned ROM)", kUnsignedRomPath);
  } else {
    ConsolePrint(
        "TAV410-SB: NOTE the unsigned ROM at %s was started: this firmware runs option ROMs unverified\n",
        kUnsignedRomPath);
  }
}

// The device path of FileName on the volume this application was loaded from.
EFI_DEVICE_PATH_PROTOCOL *FilePathOnOwnVolume(const CHAR16 *FileName) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  EFI_DEVICE_PATH_PROTOCOL *Volume = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(mImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded)) ||
      EFI_ERROR(gBS->HandleProtocol(Loaded->DeviceHandle, &gEfiDevicePathProtocolGuid, (VOID **)&Volume))) {
    return NULL;
  }
  const UINTN NameBytes = (StrLen(FileName) + 1) * sizeof(CHAR16);
  const UINTN NodeLength = sizeof(EFI_DEVICE_PATH_PROTOCOL) + NameBytes;
  auto *Node = (EFI_DEVICE_PATH_PROTOCOL *)AllocateZeroPool(NodeLength);
  if (Node == NULL) {
    return NULL;
  }
  Node->Type = MEDIA_DEVICE_PATH;
  Node->SubType = MEDIA_FILEPATH_DP;
  SetDevicePathNodeLength(Node, NodeLength);
  CopyMem(Node + 1, FileName, NameBytes);
  EFI_DEVICE_PATH_PROTOCOL *Path = AppendDevicePathNode(Volume, Node);
  FreePool(Node);
  return Path;
}

EFI_STATUS LoadFromOwnVolume(const CHAR16 *FileName, EFI_HANDLE *Image) {
  EFI_DEVICE_PATH_PROTOCOL *Path = FilePathOnOwnVolume(FileName);
  if (Path == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Image = NULL;
  EFI_STATUS Status = gBS->LoadImage(FALSE, mImageHandle, Path, NULL, 0, Image);
  FreePool(Path);
  return Status;
}

// Loads and starts a signed image; both steps must succeed.
bool LoadAndStartSigned(const CHAR16 *FileName) {
  EFI_HANDLE Image = NULL;
  EFI_STATUS Status = LoadFromOwnVolume(FileName, &Image);
  if (!ReportCheck(!EFI_ERROR(Status), "LoadImage %s: %r", FileName, Status)) {
    return false;
  }
  Status = gBS->StartImage(Image, NULL, NULL);
  return ReportCheck(!EFI_ERROR(Status), "StartImage %s: %r", FileName, Status);
}

void CheckUnsignedRefused(const CHAR16 *FileName) {
  EFI_HANDLE Image = NULL;
  EFI_STATUS Status = LoadFromOwnVolume(FileName, &Image);
  const bool Refused = Status == EFI_SECURITY_VIOLATION || Status == EFI_ACCESS_DENIED;
  ReportCheck(Refused, "LoadImage %s refused: %r", FileName, Status);
  if (Status == EFI_SECURITY_VIOLATION && Image != NULL) {
    gBS->UnloadImage(Image);  // a deferred image still has a handle to give back
  } else if (!EFI_ERROR(Status)) {
    gBS->UnloadImage(Image);
  }
}

void CheckEmulatedControllerStarts() {
  TAV410_EMULATOR_PROTOCOL *Emulator = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gTav410EmulatorProtocolGuid, NULL, (VOID **)&Emulator);
  if (!ReportCheck(!EFI_ERROR(Status), "emulated TX410 present, %r", Status)) {
    return;
  }
  Status = gBS->ConnectController(Emulator->ControllerHandle, NULL, NULL, FALSE);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = NULL;
  EFI_STATUS Found =
      gBS->HandleProtocol(Emulator->ControllerHandle, &gEfiGraphicsOutputProtocolGuid, (VOID **)&Gop);
  // A console may have bound as well and chosen its own mode.
  ReportCheck(!EFI_ERROR(Found) && Gop->Mode->Mode < Gop->Mode->MaxMode &&
                  Gop->Mode->FrameBufferBase == Emulator->FrameBufferBase,
              "emulated controller started: ConnectController %r, GOP %r, mode %d", Status, Found,
              EFI_ERROR(Found) ? 0xFFFFFFFF : Gop->Mode->Mode);
}

}  // namespace

EFI_STATUS ProcessModuleEntryPointList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mImageHandle = ImageHandle;
  SetReportTag("TAV410-SB");
  ConsolePrint("TAV410-SB: start\n");
  SecureBootIsOn();
  CheckOptionRomDrivers();
  CheckUnsignedRefused(u"\\Tav410Dxe.efi");
  if (LoadAndStartSigned(u"\\Tav410Emulator.signed.efi") && LoadAndStartSigned(u"\\Tav410Dxe.signed.efi")) {
    CheckEmulatedControllerStarts();
  }
  ConsolePrint("TAV410-SB: DONE, %d check(s) failed\n", (UINT32)FailedCheckCount());
  gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, NULL);
  return EFI_SUCCESS;
}
