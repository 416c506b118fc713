// The device context of one TX410 controller, which every operation of the driver receives as
// Private, and the CR lookup that finds it from the GOP interface it publishes. Each module's
// own operations are declared in the module's header.
#pragma once

#include "Library/DebugLib.h"
#include "Protocol/DevicePath.h"
#include "Protocol/GraphicsOutput.h"
#include "Protocol/PciIo.h"
#include "Tav410Diagnostics.h"
#include "Tav410VideoModes.h"
#include "Tx410Identity.h"
#include "Tx410Registers.h"
#include "Uefi/UefiSpec.h"

// The driver speaks the chip's register names.
namespace tav410 {
using namespace tx410;
}  // namespace tav410

#define TAV410_PRIVATE_DATA_SIGNATURE ((UINT64)SIGNATURE_32('T', 'X', '4', '1'))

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
