// Tav410SecureBootLauncher: the boot application (EFI/BOOT/BOOTX64.EFI) of the Secure Boot
// run, where the firmware refuses its own unsigned shell. It reports whether the firmware
// started the driver in the TX410 card's ROM and whether that driver draws on the card, loads
// the signed and the unsigned driver images from its own volume, lets the signed one bind the
// emulated controller, and powers the machine off.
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
#include "Tx410PciFunction.h"

namespace {

EFI_HANDLE mImageHandle;

bool SecureBootIsOn() {
  UINT8 Value = 0;
  UINTN Size = sizeof(Value);
  EFI_STATUS Status = gRT->GetVariable((CHAR16 *)u"SecureBoot", &gEfiGlobalVariableGuid, NULL, &Size, &Value);
  return ReportCheck(!EFI_ERROR(Status) && Value == 1, "Secure Boot is on (SecureBoot = %d, %r)", Value,
                     Status);
}

CHAR16 *PathText(EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = NULL;
  if (Path == NULL ||
      EFI_ERROR(gBS->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, NULL, (VOID **)&ToText))) {
    return NULL;
  }
  return ToText->ConvertDevicePathToText(Path, FALSE, FALSE);
}

// Whether a driver named "Tavrel TX410 GOP Driver" runs from an image inside the card's ROM:
// such an image's path is the card's own path followed by Offset(start,end). Whether the
// firmware verifies option ROMs is its own policy; this only reports what it did.
void ReportCardRomDriver(const CHAR16 *CardPath) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  UINTN FromCard = 0;
  if (!EFI_ERROR(
          gBS->LocateHandleBuffer(ByProtocol, &gEfiDriverBindingProtocolGuid, NULL, &Count, &Handles))) {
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
      CHAR16 *Text = PathText(ImagePath);
      if (Text == NULL) {
        continue;
      }
      const UINTN CardLength = StrLen(CardPath);
      const CHAR16 RomNode[] = u"/Offset(";
      if (StrLen(Text) > CardLength + 8 && CompareMem(Text, CardPath, CardLength * sizeof(CHAR16)) == 0 &&
          CompareMem(Text + CardLength, RomNode, 8 * sizeof(CHAR16)) == 0) {
        FromCard++;
        ConsolePrint("TAV410-SB: ROM driver from the TX410's ROM: started, image %s\n", Text);
      }
      gBS->FreePool(Text);
    }
    gBS->FreePool(Handles);
  }
  if (FromCard == 0) {
    ConsolePrint("TAV410-SB: ROM driver from the TX410's ROM: not started (no driver image under %s)\n",
                 CardPath);
  }
}

// Our GOP on the card, if the firmware holds one there: a fill, read back from BAR 0 itself.
void ReportCardGop(const TX410_PCI_FUNCTION &Card) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(Card.Handle, &gEfiGraphicsOutputProtocolGuid, (VOID **)&Gop))) {
    ConsolePrint("TAV410-SB: GOP on the TX410: none\n");
    return;
  }
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Fill = {0x40, 0x80, 0xC0, 0};
  const UINTN X0 = 32, Y0 = 16, Width = 64, Height = 8;
  const EFI_STATUS Status = Gop->Blt(Gop, &Fill, EfiBltVideoFill, 0, 0, X0, Y0, Width, Height, 0);
  const UINTN Pitch = Gop->Mode->Info->PixelsPerScanLine;
  bool Drawn = !EFI_ERROR(Status) && Gop->Mode->FrameBufferBase == Card.Bar0;
  for (UINTN Y = Y0; Drawn && Y < Y0 + Height; Y++) {
    const volatile UINT32 *Line = (const volatile UINT32 *)(UINTN)(Card.Bar0 + (Y * Pitch + X0) * 4);
    for (UINTN X = 0; Drawn && X < Width; X++) {
      Drawn = (Line[X] & 0xFFFFFF) == 0xC08040;
    }
  }
  ReportCheck(Drawn, "GOP on the TX410 draws: mode %d, %dx%d, a fill read back from BAR 0 at 0x%08x, %r",
              Gop->Mode->Mode, Gop->Mode->Info->HorizontalResolution, Gop->Mode->Info->VerticalResolution,
              Card.Bar0, Status);
}

void CheckCard() {
  TX410_PCI_FUNCTION Card;
  if (!ReportCheck(FindTx410PciFunction(&Card), "TX410 PCI function present")) {
    return;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  gBS->HandleProtocol(Card.Handle, &gEfiDevicePathProtocolGuid, (VOID **)&Path);
  CHAR16 *CardPath = PathText(Path);
  if (!ReportCheck(CardPath != NULL, "TX410 at %s", CardPath != NULL ? CardPath : u"?")) {
    return;
  }
  ReportCardRomDriver(CardPath);
  ReportCardGop(Card);
  gBS->FreePool(CardPath);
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

// Loads and starts a signed image; both steps must succeed. Returns its image handle.
EFI_HANDLE LoadAndStartSigned(const CHAR16 *FileName) {
  EFI_HANDLE Image = NULL;
  EFI_STATUS Status = LoadFromOwnVolume(FileName, &Image);
  if (!ReportCheck(!EFI_ERROR(Status), "LoadImage %s: %r", FileName, Status)) {
    return NULL;
  }
  Status = gBS->StartImage(Image, NULL, NULL);
  return ReportCheck(!EFI_ERROR(Status), "StartImage %s: %r", FileName, Status) ? Image : NULL;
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

// The emulated controller, connected with the driver loaded from the volume tried first: that
// driver must be the one holding it. The emulator connects its controller when it starts, and
// an instance from the card's ROM may have taken it then.
void CheckEmulatedControllerStarts(EFI_HANDLE Driver) {
  TAV410_EMULATOR_PROTOCOL *Emulator = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gTav410EmulatorProtocolGuid, NULL, (VOID **)&Emulator);
  if (!ReportCheck(!EFI_ERROR(Status), "emulated TX410 present, %r", Status)) {
    return;
  }
  EFI_HANDLE Drivers[] = {Driver, NULL};
  gBS->DisconnectController(Emulator->ControllerHandle, NULL, NULL);
  Status = gBS->ConnectController(Emulator->ControllerHandle, Drivers, NULL, FALSE);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = NULL;
  EFI_STATUS Found =
      gBS->HandleProtocol(Emulator->ControllerHandle, &gEfiGraphicsOutputProtocolGuid, (VOID **)&Gop);
  bool HeldByDriver = false;
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = NULL;
  UINTN Count = 0;
  if (!EFI_ERROR(gBS->OpenProtocolInformation(Emulator->ControllerHandle, &gEfiPciIoProtocolGuid, &Entries,
                                              &Count))) {
    for (UINTN I = 0; I < Count; I++) {
      HeldByDriver |=
          Entries[I].AgentHandle == Driver && (Entries[I].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
    }
    gBS->FreePool(Entries);
  }
  // A console may have bound as well and chosen its own mode.
  ReportCheck(!EFI_ERROR(Found) && HeldByDriver && Gop->Mode->Mode < Gop->Mode->MaxMode &&
                  Gop->Mode->FrameBufferBase == Emulator->FrameBufferBase,
              "emulated controller started by the signed driver: ConnectController %r, GOP %r, mode %d",
              Status, Found, EFI_ERROR(Found) ? 0xFFFFFFFF : Gop->Mode->Mode);
}

}  // namespace

EFI_STATUS ProcessModuleEntryPointList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mImageHandle = ImageHandle;
  SetReportTag("TAV410-SB");
  ConsolePrint("TAV410-SB: start\n");
  SecureBootIsOn();
  CheckCard();
  CheckUnsignedRefused(u"\\Tav410Dxe.efi");
  if (LoadAndStartSigned(u"\\Tav410Emulator.signed.efi") != NULL) {
    const EFI_HANDLE Driver = LoadAndStartSigned(u"\\Tav410Dxe.signed.efi");
    if (Driver != NULL) {
      CheckEmulatedControllerStarts(Driver);
    }
  }
  ConsolePrint("TAV410-SB: DONE, %d check(s) failed\n", (UINT32)FailedCheckCount());
  gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, NULL);
  return EFI_SUCCESS;
}
