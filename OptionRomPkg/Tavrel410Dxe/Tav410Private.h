// Tav410Dxe's shared definitions: the device context, the driver-wide records and tables,
// and the operations that the module's source files call across each other.
#pragma once

#include "IndustryStandard/Acpi.h"
#include "IndustryStandard/Pci.h"
#include "Library/DebugLib.h"
#include "Protocol/ComponentName.h"
#include "Protocol/ComponentName2.h"
#include "Protocol/DevicePath.h"
#include "Protocol/DriverBinding.h"
#include "Protocol/DriverSupportedEfiVersion.h"
#include "Protocol/GraphicsOutput.h"
#include "Protocol/PciIo.h"
#include "Tav410Diagnostics.h"
#include "Tav410VideoModes.h"
#include "Tx410Registers.h"
#include "Uefi/UefiSpec.h"

// The driver speaks the chip's register names.
namespace tav410 {
using namespace tx410;
}  // namespace tav410

// PCI identity of the TX410.
#define TAV410_VENDOR_ID 0x1E5C
#define TAV410_DEVICE_ID 0x0410

#define TAV410_PRIVATE_DATA_SIGNATURE ((UINT64)SIGNATURE_32('T', 'X', '4', '1'))

// What Start prints first; also what `tav410 --version` reports.
#define TAV410_VERSION_TEXT "1.00.01.00"

struct TAV410_MODE_DATA {
  UINT32 ModeNumber;
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
  UINT32 ColorDepth;
  UINT32 RefreshRate;
};
static_assert(sizeof(TAV410_MODE_DATA) == 20, "five UINT32 fields");

struct TAV410_PRIVATE_DATA {
  UINT64 Signature;
  EFI_HANDLE Handle;
  EFI_PCI_IO_PROTOCOL *PciIo;
  UINT64 OriginalPciAttributes;
  EFI_GRAPHICS_OUTPUT_PROTOCOL GraphicsOutput;
  EFI_DEVICE_PATH_PROTOCOL *GopDevicePath;
  TAV410_MODE_DATA ModeData[TAV410_MODE_COUNT];
  UINT8 *LineBuffer;
  BOOLEAN HardwareNeedsStarting;
  // Stop's way back to the context in every state Start can leave (with or without GOP):
  // the driver keeps the contexts of its started controllers in a list keyed by Controller.
  EFI_HANDLE Controller;
  TAV410_PRIVATE_DATA *NextStarted;
  // Set when a VSYNC_STATUS poll of the current mode set ran to its bound: the later polls
  // of that mode set no longer wait for the flag. Each mode set starts with it clear.
  BOOLEAN VsyncStatusNotAnswering;
};

// The CR lookup: the device context whose GraphicsOutput member This is, its signature
// checked; a mismatch is the assertion "CR has Bad Signature" reported at Line.
#define TAV410_PRIVATE_DATA_FROM_GRAPHICS_OUTPUT(This, FileName, Line) \
  Tav410PrivateFromGraphicsOutput((This), (FileName), (Line))

inline TAV410_PRIVATE_DATA *Tav410PrivateFromGraphicsOutput(EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
                                                            const CHAR8 *FileName, UINTN Line) {
  TAV410_PRIVATE_DATA *Private = BASE_CR(This, TAV410_PRIVATE_DATA, GraphicsOutput);
  if (Private->Signature != TAV410_PRIVATE_DATA_SIGNATURE) {
    DebugAssert(FileName, Line, "CR has Bad Signature");
  }
  return Private;
}

// ---- Mode and timing tables ----

struct TAV410_VIDEO_TIMING {
  UINT32 HorizontalTotal;
  UINT32 HorizontalActive;
  UINT32 HorizontalSyncStart;
  UINT32 HorizontalSyncWidth;
  UINT32 HorizontalSyncPolarity;
  UINT32 VerticalTotal;
  UINT32 VerticalActive;
  UINT32 VerticalSyncStart;
  UINT32 VerticalSyncWidth;
  UINT32 VerticalSyncPolarity;
  UINT32 PixelClock;
  UINT32 HorizontalFrequency;
  UINT32 RefreshRate;
  UINT32 PixelClockPolarity;
};
static_assert(sizeof(TAV410_VIDEO_TIMING) == 56, "fourteen UINT32 fields");

struct TAV410_PLL_SETTING {
  UINT32 ReferenceClock;
  UINT32 Multiplier;
  UINT32 Fraction;
  UINT32 PostDivider;
  UINT32 MultiplierBand;
};

struct TAV410_REGISTER_SETTING {
  UINT64 Offset;
  UINT32 Value;
  UINT32 Mask;
};

// ---- Driver-wide records ----

extern EFI_DRIVER_BINDING_PROTOCOL gTav410DriverBinding;
extern EFI_COMPONENT_NAME_PROTOCOL gTav410ComponentName;
extern EFI_COMPONENT_NAME2_PROTOCOL gTav410ComponentName2;
extern EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL gTav410DriverSupportedEfiVersion;
extern UINT8 mHdmiControlShadow;

// ---- Driver entry and binding ----

EFI_STATUS EFIAPI InitializeTav410(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI Tav410ControllerDriverSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                                  EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI Tav410ControllerDriverStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                              EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
EFI_STATUS EFIAPI Tav410ControllerDriverStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                             UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer);

// ---- Component names ----

EFI_STATUS EFIAPI Tav410ComponentNameGetDriverName(EFI_COMPONENT_NAME_PROTOCOL *This, CHAR8 *Language,
                                                   CHAR16 **DriverName);
EFI_STATUS EFIAPI Tav410ComponentNameGetControllerName(EFI_COMPONENT_NAME_PROTOCOL *This,
                                                       EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                                       CHAR8 *Language, CHAR16 **ControllerName);

// ---- Graphics output ----

EFI_STATUS Tav410GraphicsOutputConstructor(TAV410_PRIVATE_DATA *Private);
EFI_STATUS EFIAPI Tav410GraphicsOutputQueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber,
                                                UINTN *SizeOfInfo,
                                                EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
EFI_STATUS EFIAPI Tav410GraphicsOutputSetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber);
EFI_STATUS EFIAPI Tav410GraphicsOutputBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
                                          EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                                          EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX,
                                          UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width,
                                          UINTN Height, UINTN Delta);

// ---- Hardware ----

UINT32 Tav410RegRead(TAV410_PRIVATE_DATA *Private, UINT64 Offset);
VOID Tav410RegWrite(TAV410_PRIVATE_DATA *Private, UINT64 Offset, UINT32 Value);
VOID Tav410Delay(UINT8 Count);
VOID Tav410HdmiWrite(TAV410_PRIVATE_DATA *Private, UINT8 Index, UINT8 Value);
UINT8 Tav410HdmiRead(TAV410_PRIVATE_DATA *Private, UINT8 Index);
VOID Tav410HdmiWriteLatched(TAV410_PRIVATE_DATA *Private, UINT8 Index, UINT8 Value);
VOID Tav410HdmiSetControl(TAV410_PRIVATE_DATA *Private, UINT8 Value);

const TAV410_VIDEO_TIMING *Tav410FindTiming(UINT32 Width, UINT32 Height, UINT32 RefreshRate);
UINT32 Tav410ComputePll(UINT32 PixelClock, TAV410_PLL_SETTING *Setting);
VOID Tav410ProgramDisplayChannel(TAV410_PRIVATE_DATA *Private, const TAV410_VIDEO_TIMING *Timing,
                                 UINT32 BitsPerPixel, UINT32 Stride, const TAV410_PLL_SETTING *Setting);
VOID Tav410SetDisplayPower(TAV410_PRIVATE_DATA *Private, UINT32 On);
VOID Tav410WaitVerticalSync(TAV410_PRIVATE_DATA *Private);
VOID Tav410PollVsyncStatus(TAV410_PRIVATE_DATA *Private);
VOID Tav410HdmiConfigure(TAV410_PRIVATE_DATA *Private, const TAV410_VIDEO_TIMING *Timing);
VOID Tav410HdmiProgramTiming(TAV410_PRIVATE_DATA *Private, const TAV410_VIDEO_TIMING *Timing);
VOID Tav410HdmiProgramAudioClock(TAV410_PRIVATE_DATA *Private, const TAV410_VIDEO_TIMING *Timing);
INT32 Tav410HdmiProgramPhy(TAV410_PRIVATE_DATA *Private, const TAV410_VIDEO_TIMING *Timing);
VOID Tav410HardwareInit(TAV410_PRIVATE_DATA *Private);
VOID Tav410SetHardwareMode(TAV410_PRIVATE_DATA *Private, const TAV410_VIDEO_MODE *VideoMode);
