// Tav410Probe: a UEFI application that drives Tav410Dxe only through what the firmware
// publishes (the protocol database, GOP, the component names, the firmware's own graphics
// console) and prints one PASS or FAIL line per check. It runs against the emulated TX410
// when that is loaded, and otherwise against a TX410 PCI function of the machine, whose
// registers and frame buffer it reads back past the driver.
//
//   Tav410Probe.efi            the full probe; saves the console's frame as \TAV410.BMP
//   Tav410Probe.efi cycle N    N disconnects and reconnects of the controller, then a draw
//   Tav410Probe.efi handoff    the GOP mode an operating system started now would take over
//   Tav410Probe.efi adapters   what the firmware made of the TX410 and the other displays
//   Tav410Probe.efi bench      Start's time, and Blt beside the firmware's GOP of another display
//   Tav410Probe.efi deadchip N N rounds of timed mode sets, the host changing the chip between
//                              them (a chip that stops answering, and answers again)
//   Tav410Probe.efi trace      Start of the loaded driver and a SetMode of each mode, between
//                              two keys, for the host's trace of the device
//
// Started by the firmware's boot manager instead of the shell (as \EFI\BOOT\BOOTX64.EFI on a
// firmware without a shell), it has no command line: it then reports the driver image the
// firmware runs on the card, runs the full probe and 20 cycles, waits for a key after
// "screendump" and powers the machine off.
#include "Adapters.h"
#include "BltTiming.h"
#include "ChipChecks.h"
#include "DeadChip.h"
#include "FrameFile.h"
#include "HarnessConsole.h"
#include "Library/BaseLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Library/UefiDriverEntryPoint.h"
#include "Library/UefiRuntimeServicesTableLib.h"
#include "OurDriver.h"
#include "Protocol/ComponentName.h"
#include "Protocol/ComponentName2.h"
#include "Protocol/DevicePath.h"
#include "Protocol/GraphicsOutput.h"
#include "Protocol/LoadedImage.h"
#include "Protocol/PciIo.h"
#include "Protocol/SimpleTextIn.h"
#include "Protocol/SimpleTextOut.h"
#include "StartTiming.h"
#include "Tav410EmulatorProtocol.h"
#include "TracedModeSets.h"
#include "Tx410Identity.h"
#include "Tx410PciFunction.h"

namespace {

struct ModeSize {
  UINT32 Width;
  UINT32 Height;
};
constexpr ModeSize kModes[] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 1024}};
constexpr UINT32 kModeCount = sizeof(kModes) / sizeof(kModes[0]);
constexpr UINT64 kFrameBufferClearCount =
    tx410::TX410_FRAME_BUFFER_SIZE / 4;  // 32-bit fills that clear BAR 0

// The line the firmware's graphics console draws; the host looks for its pixels.
const CHAR16 kConsoleLine[] = u"Tavrel TX410: the firmware's graphics console on our GOP";

EFI_HANDLE mImageHandle;
EFI_HANDLE mController;
// Where BAR 0 lies: the emulator's pages, or the address the firmware gave the PCI function.
EFI_PHYSICAL_ADDRESS mFrameBufferBase;
UINT64 mFrameBufferSize;
// One of the two: the emulated TX410's window, or the PCI function's own PCI I/O.
TAV410_EMULATOR_PROTOCOL *mEmulator;
EFI_PCI_IO_PROTOCOL *mPciIo;

const CHAR8 *TargetName() {
  return mEmulator != NULL ? "the emulated controller" : "the TX410 PCI function";
}

// Bytes of BAR 0 as the device holds them, read past the driver.
bool ReadFrameBuffer(UINT64 Offset, UINTN Length, VOID *Buffer) {
  if (mEmulator != NULL) {
    return !EFI_ERROR(mEmulator->ReadFrameBuffer(mEmulator, Offset, Length, Buffer));
  }
  if (Offset > mFrameBufferSize || Length > mFrameBufferSize - Offset) {
    return false;
  }
  CopyMem(Buffer, (const VOID *)(UINTN)(mFrameBufferBase + Offset), Length);
  return true;
}

// The machine's TX410 PCI function, with the BAR 0 address the firmware assigned it.
TX410_PCI_FUNCTION mPciFunction;

bool FindPciFunction() {
  if (!FindTx410PciFunction(&mPciFunction)) {
    return false;
  }
  mPciIo = mPciFunction.PciIo;
  mController = mPciFunction.Handle;
  mFrameBufferBase = mPciFunction.Bar0;
  mFrameBufferSize = kFrameBufferClearCount * 4;
  ReportCheck(true, "TX410 PCI function %02x:%02x.%x, BAR 0 at 0x%08x, BAR 1 at 0x%08x",
              (UINT32)mPciFunction.Bus, (UINT32)mPciFunction.Device, (UINT32)mPciFunction.Function,
              mPciFunction.Bar0, mPciFunction.Bar1);
  return true;
}

constexpr UINT32 Bgr(UINT8 Red, UINT8 Green, UINT8 Blue) {
  return (UINT32)Blue | ((UINT32)Green << 8) | ((UINT32)Red << 16);
}

// A value different on every line and column, so that a shift by one shows.
constexpr UINT32 PatternPixel(UINTN X, UINTN Y) {
  return (UINT32)(((Y & 0xFFF) << 12) | (X & 0xFFF));
}

EFI_GRAPHICS_OUTPUT_PROTOCOL *OurGop() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(mController, &gEfiGraphicsOutputProtocolGuid, (VOID **)&Gop))) {
    return NULL;
  }
  return Gop;
}

// Finds the GOP the firmware holds for the emulated controller among all GOP handles.
EFI_GRAPHICS_OUTPUT_PROTOCOL *FindGop() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status =
      gBS->LocateHandleBuffer(ByProtocol, &gEfiGraphicsOutputProtocolGuid, NULL, &Count, &Handles);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Found = NULL;
  if (!EFI_ERROR(Status)) {
    for (UINTN I = 0; I < Count; I++) {
      if (Handles[I] == mController) {
        gBS->HandleProtocol(Handles[I], &gEfiGraphicsOutputProtocolGuid, (VOID **)&Found);
      }
    }
    gBS->FreePool(Handles);
  }
  ReportCheck(Found != NULL, "GOP on %a (%d GOP handles in the firmware)", TargetName(), (UINT32)Count);
  return Found;
}

void CheckQueryModes(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop) {
  for (UINT32 M = 0; M < kModeCount; M++) {
    UINTN Size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = NULL;
    EFI_STATUS Status = Gop->QueryMode(Gop, M, &Size, &Info);
    const bool Ok = !EFI_ERROR(Status) && Size == sizeof(*Info) &&
                    Info->HorizontalResolution == kModes[M].Width &&
                    Info->VerticalResolution == kModes[M].Height &&
                    Info->PixelFormat == PixelBlueGreenRedReserved8BitPerColor &&
                    Info->PixelsPerScanLine == kModes[M].Width;
    ReportCheck(Ok, "QueryMode %d %dx%d, %r", M, kModes[M].Width, kModes[M].Height, Status);
    if (!EFI_ERROR(Status)) {
      gBS->FreePool(Info);
    }
  }
  UINTN Size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = NULL;
  EFI_STATUS Status = Gop->QueryMode(Gop, kModeCount, &Size, &Info);
  ReportCheck(Status == EFI_INVALID_PARAMETER, "QueryMode %d refused: %r", kModeCount, Status);
}

bool ModeRecordIs(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, UINT32 M) {
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode = Gop->Mode;
  return Mode->MaxMode == kModeCount && Mode->Mode == M &&
         Mode->Info->HorizontalResolution == kModes[M].Width &&
         Mode->Info->VerticalResolution == kModes[M].Height &&
         Mode->Info->PixelsPerScanLine == kModes[M].Width &&
         Mode->FrameBufferSize == (UINTN)kModes[M].Width * kModes[M].Height * 4 &&
         Mode->FrameBufferBase == mFrameBufferBase;
}

// Whether the device saw the whole 32 MiB frame-buffer clear that a mode set ends with.
bool TraceHasFrameBufferClear() {
  const UINTN Count = mEmulator->TraceCount(mEmulator, NULL);
  for (UINTN I = 0; I < Count; I++) {
    TAV410_EMULATOR_TRACE_ENTRY Entry;
    if (!EFI_ERROR(mEmulator->TraceEntry(mEmulator, I, &Entry)) && Entry.Kind == Tav410EmulatorTraceWrite &&
        Entry.Bar == tx410::TX410_FRAME_BUFFER_BAR && Entry.Width == EfiPciIoWidthFillUint32 &&
        Entry.Offset == 0 && Entry.Count == kFrameBufferClearCount) {
      return true;
    }
  }
  return false;
}

void CheckSetModes(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop) {
  for (UINT32 M = 0; M < kModeCount; M++) {
    if (mEmulator != NULL) {
      mEmulator->ClearTrace(mEmulator);
    }
    const UINT64 Started = ReadTimeStamp();
    EFI_STATUS Status = Gop->SetMode(Gop, M);
    const UINT64 Ticks = ReadTimeStamp() - Started;
    const UINT64 PerSecond = TimeStampsPerSecond();
    ReportCheck(!EFI_ERROR(Status) && ModeRecordIs(Gop, M),
                "SetMode %d %dx%d FrameBufferSize %d in %ld ms, %r", M, kModes[M].Width, kModes[M].Height,
                (UINT32)Gop->Mode->FrameBufferSize, PerSecond ? Ticks * 1000 / PerSecond : 0, Status);
    if (mPciIo != NULL) {
      // Switching on ramps two channels in three steps each, with a four-frame wait between
      // steps: 24 frames if every wait sees the vertical sync.
      const UINT64 Microseconds = PerSecond ? Ticks * 1000000 / PerSecond : 0;
      const UINT64 Frames100 = Microseconds * ModeFrameRateMilliHz(M) / 10000000;
      ConsolePrint(
          "TAV410-PROBE: NOTE SetMode %d took %ld.%02ld frames of its mode; its vertical-sync waits ask "
          "for 24\n",
          M, Frames100 / 100, Frames100 % 100);
      CheckModeRegisters(mPciIo, M);
      if (M < 2) {
        MeasureFrameRate(mPciIo, M);
      }
    }
    if (M == 1 && mEmulator != NULL) {
      UINT64 Dropped = 0;
      const UINTN Count = mEmulator->TraceCount(mEmulator, &Dropped);
      ReportCheck(Count > 0 && TraceHasFrameBufferClear(),
                  "register trace of SetMode 1: %d accesses (%d dropped), frame-buffer clear seen",
                  (UINT32)Count, (UINT32)Dropped);
    }
  }
  ReportCheck(Gop->Mode->FrameBufferBase == mFrameBufferBase, "FrameBufferBase 0x%lx equals %a at 0x%lx",
              Gop->Mode->FrameBufferBase,
              mEmulator != NULL ? "the emulated BAR 0" : "the BAR 0 address the firmware assigned",
              mFrameBufferBase);
  EFI_STATUS Status = Gop->SetMode(Gop, 0);
  ReportCheck(!EFI_ERROR(Status) && ModeRecordIs(Gop, 0), "SetMode back to 0, %r", Status);
  Status = Gop->SetMode(Gop, kModeCount);
  ReportCheck(Status == EFI_UNSUPPORTED && Gop->Mode->Mode == 0, "SetMode %d refused: %r", kModeCount,
              Status);
}

// The device's own copy of Width pixels of line Y from X0, read past the driver.
bool DeviceLine(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, UINTN X0, UINTN Y, UINTN Width, UINT32 *Line) {
  const UINT64 Offset = ((UINT64)Y * Gop->Mode->Info->PixelsPerScanLine + X0) * 4;
  return ReadFrameBuffer(Offset, Width * 4, Line);
}

// Compares a rectangle of the device's frame buffer with Expected(X, Y).
template <typename Pixel>
bool DeviceRectIs(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, UINTN X0, UINTN Y0, UINTN Width, UINTN Height,
                  UINT32 *Line, Pixel Expected) {
  for (UINTN Y = Y0; Y < Y0 + Height; Y++) {
    if (!DeviceLine(Gop, X0, Y, Width, Line)) {
      return false;
    }
    for (UINTN X = 0; X < Width; X++) {
      if ((Line[X] & 0x00FFFFFF) != (Expected(X0 + X, Y) & 0x00FFFFFF)) {
        ConsolePrint("  pixel (%d, %d) is 0x%08x, expected 0x%08x\n", (UINT32)(X0 + X), (UINT32)Y, Line[X],
                     Expected(X0 + X, Y));
        return false;
      }
    }
  }
  return true;
}

// Draws the pattern over the whole visible frame with one BufferToVideo.
EFI_STATUS DrawPattern(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, UINT32 *Frame) {
  const UINTN W = Gop->Mode->Info->HorizontalResolution;
  const UINTN H = Gop->Mode->Info->VerticalResolution;
  for (UINTN Y = 0; Y < H; Y++) {
    for (UINTN X = 0; X < W; X++) {
      Frame[Y * W + X] = PatternPixel(X, Y);
    }
  }
  return Gop->Blt(Gop, (EFI_GRAPHICS_OUTPUT_BLT_PIXEL *)Frame, EfiBltBufferToVideo, 0, 0, 0, 0, W, H, 0);
}

void CheckBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop) {
  const UINTN W = Gop->Mode->Info->HorizontalResolution;
  const UINTN H = Gop->Mode->Info->VerticalResolution;
  auto *Frame = (UINT32 *)AllocateZeroPool(W * H * 4);
  auto *Line = (UINT32 *)AllocatePool(W * 4);
  if (Frame == NULL || Line == NULL) {
    ReportCheck(false, "Blt: no pool for the read-back buffers");
    return;
  }

  // Fill: the rectangle takes the colour, its neighbours keep the cleared black.
  {
    const UINT32 Colour = Bgr(0x20, 0xC0, 0x60);
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL Fill = {0x60, 0xC0, 0x20, 0};
    EFI_STATUS Status = Gop->Blt(Gop, &Fill, EfiBltVideoFill, 0, 0, 10, 20, 100, 50, 0);
    const bool Inside = DeviceRectIs(Gop, 10, 20, 100, 50, Line, [&](UINTN, UINTN) { return Colour; });
    const bool Around = DeviceRectIs(Gop, 9, 20, 1, 50, Line, [](UINTN, UINTN) { return 0u; }) &&
                        DeviceRectIs(Gop, 110, 20, 1, 50, Line, [](UINTN, UINTN) { return 0u; }) &&
                        DeviceRectIs(Gop, 10, 19, 100, 1, Line, [](UINTN, UINTN) { return 0u; }) &&
                        DeviceRectIs(Gop, 10, 70, 100, 1, Line, [](UINTN, UINTN) { return 0u; });
    ReportCheck(!EFI_ERROR(Status) && Inside && Around, "Blt EfiBltVideoFill 100x50 at (10, 20), %r", Status);
  }

  // Buffer to video: a sub-rectangle of a wider buffer (Delta) lands where asked.
  {
    const UINTN BufferWidth = 256;
    for (UINTN Y = 0; Y < 100; Y++) {
      for (UINTN X = 0; X < BufferWidth; X++) {
        Frame[Y * BufferWidth + X] = PatternPixel(X + 1000, Y + 1000);
      }
    }
    // Source (16, 4) of the buffer, 200 x 90, to (300, 200) of the screen.
    EFI_STATUS Status = Gop->Blt(Gop, (EFI_GRAPHICS_OUTPUT_BLT_PIXEL *)Frame, EfiBltBufferToVideo, 16, 4, 300,
                                 200, 200, 90, BufferWidth * 4);
    const bool Ok = DeviceRectIs(Gop, 300, 200, 200, 90, Line, [](UINTN X, UINTN Y) {
      return PatternPixel(X - 300 + 16 + 1000, Y - 200 + 4 + 1000);
    });
    ReportCheck(!EFI_ERROR(Status) && Ok, "Blt EfiBltBufferToVideo 200x90 from (16, 4) of a wider buffer, %r",
                Status);
  }

  // Video to buffer: read the rectangle just written into (8, 2) of a 240-pixel-wide buffer.
  {
    const UINTN BufferWidth = 240;
    SetMem(Frame, BufferWidth * 100 * 4, 0xEE);
    EFI_STATUS Status = Gop->Blt(Gop, (EFI_GRAPHICS_OUTPUT_BLT_PIXEL *)Frame, EfiBltVideoToBltBuffer, 300,
                                 200, 8, 2, 200, 90, BufferWidth * 4);
    bool Ok = !EFI_ERROR(Status);
    for (UINTN Y = 0; Ok && Y < 90; Y++) {
      for (UINTN X = 0; Ok && X < 200; X++) {
        Ok = (Frame[(Y + 2) * BufferWidth + X + 8] & 0xFFFFFF) == PatternPixel(X + 16 + 1000, Y + 4 + 1000);
      }
    }
    // The buffer outside the target rectangle is left alone.
    Ok = Ok && Frame[2 * BufferWidth + 7] == 0xEEEEEEEE && Frame[2 * BufferWidth + 208] == 0xEEEEEEEE &&
         Frame[1 * BufferWidth + 8] == 0xEEEEEEEE;
    ReportCheck(Ok, "Blt EfiBltVideoToBltBuffer 200x90 into (8, 2) of a wider buffer, %r", Status);
  }

  // Video to video, overlapping: the whole frame one line up, then one line down.
  {
    EFI_STATUS Status = DrawPattern(Gop, Frame);
    Status |= Gop->Blt(Gop, NULL, EfiBltVideoToVideo, 0, 1, 0, 0, W, H - 1, 0);
    bool Ok =
        DeviceRectIs(Gop, 0, 0, W, H - 1, Line, [](UINTN X, UINTN Y) { return PatternPixel(X, Y + 1); }) &&
        DeviceRectIs(Gop, 0, H - 1, W, 1, Line, [](UINTN X, UINTN Y) { return PatternPixel(X, Y); });
    ReportCheck(!EFI_ERROR(Status) && Ok, "Blt EfiBltVideoToVideo overlapping scroll up by one line, %r",
                Status);

    Status = DrawPattern(Gop, Frame);
    Status |= Gop->Blt(Gop, NULL, EfiBltVideoToVideo, 0, 0, 0, 1, W, H - 1, 0);
    Ok = DeviceRectIs(Gop, 0, 1, W, H - 1, Line, [](UINTN X, UINTN Y) { return PatternPixel(X, Y - 1); }) &&
         DeviceRectIs(Gop, 0, 0, W, 1, Line, [](UINTN X, UINTN Y) { return PatternPixel(X, Y); });
    ReportCheck(!EFI_ERROR(Status) && Ok, "Blt EfiBltVideoToVideo overlapping scroll down by one line, %r",
                Status);

    // A diagonal overlap: 200 x 100 from (50, 60) to (53, 58).
    Status = DrawPattern(Gop, Frame);
    Status |= Gop->Blt(Gop, NULL, EfiBltVideoToVideo, 50, 60, 53, 58, 200, 100, 0);
    Ok = DeviceRectIs(Gop, 53, 58, 200, 100, Line,
                      [](UINTN X, UINTN Y) { return PatternPixel(X - 3, Y + 2); });
    ReportCheck(!EFI_ERROR(Status) && Ok, "Blt EfiBltVideoToVideo overlapping diagonal move, %r", Status);
  }

  // Rectangles past the visible frame are refused.
  {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL Fill = {0, 0, 0xFF, 0};
    EFI_STATUS Wide = Gop->Blt(Gop, &Fill, EfiBltVideoFill, 0, 0, W - 10, 0, 11, 1, 0);
    EFI_STATUS Tall = Gop->Blt(Gop, &Fill, EfiBltVideoFill, 0, 0, 0, H - 1, 1, 2, 0);
    ReportCheck(Wide == EFI_INVALID_PARAMETER && Tall == EFI_INVALID_PARAMETER,
                "Blt refuses rectangles past the frame: %r, %r", Wide, Tall);
  }
  FreePool(Line);
  FreePool(Frame);
}

void CheckComponentNames() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  UINTN DriversNamed = 0;
  UINTN ControllersNamed = 0;
  UINTN Iso639Named = 0;
  if (!EFI_ERROR(
          gBS->LocateHandleBuffer(ByProtocol, &gEfiComponentName2ProtocolGuid, NULL, &Count, &Handles))) {
    for (UINTN I = 0; I < Count; I++) {
      EFI_COMPONENT_NAME2_PROTOCOL *Names = NULL;
      CHAR16 *Name = NULL;
      if (EFI_ERROR(gBS->HandleProtocol(Handles[I], &gEfiComponentName2ProtocolGuid, (VOID **)&Names)) ||
          EFI_ERROR(Names->GetDriverName(Names, (CHAR8 *)"en", &Name)) ||
          StrCmp(Name, u"Tavrel TX410 GOP Driver") != 0) {
        continue;
      }
      DriversNamed++;
      if (!EFI_ERROR(Names->GetControllerName(Names, mController, NULL, (CHAR8 *)"en", &Name)) &&
          StrCmp(Name, u"Tavrel TX410 PCI Adapter") == 0) {
        ControllersNamed++;
      }
      EFI_COMPONENT_NAME_PROTOCOL *OldNames = NULL;
      if (!EFI_ERROR(gBS->HandleProtocol(Handles[I], &gEfiComponentNameProtocolGuid, (VOID **)&OldNames)) &&
          !EFI_ERROR(OldNames->GetControllerName(OldNames, mController, NULL, (CHAR8 *)"eng", &Name)) &&
          StrCmp(Name, u"Tavrel TX410 PCI Adapter") == 0) {
        Iso639Named++;
      }
    }
    gBS->FreePool(Handles);
  }
  ReportCheck(DriversNamed >= 1, "ComponentName2 driver name \"Tavrel TX410 GOP Driver\" from %d driver(s)",
              (UINT32)DriversNamed);
  // Only the instance that runs the controller names it.
  ReportCheck(ControllersNamed == 1,
              "ComponentName2 controller name \"Tavrel TX410 PCI Adapter\" from %d driver(s)",
              (UINT32)ControllersNamed);
  ReportCheck(Iso639Named == 1, "ComponentName controller name for \"eng\" from %d driver(s)",
              (UINT32)Iso639Named);
}

// The firmware's graphics console, connected to our GOP, draws a line; the frame is saved.
void CheckGraphicsConsole() {
  // From a clean start: the shell's "connect -r" may have bound a console already, and it
  // would still believe in the mode it chose before the mode checks above.
  gBS->DisconnectController(mController, NULL, NULL);
  EFI_STATUS Status = gBS->ConnectController(mController, NULL, NULL, TRUE);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Text = NULL;
  EFI_STATUS Found = gBS->HandleProtocol(mController, &gEfiSimpleTextOutProtocolGuid, (VOID **)&Text);
  if (!ReportCheck(!EFI_ERROR(Found), "graphics console on our GOP: ConnectController %r, text output %r",
                   Status, Found)) {
    return;
  }
  UINTN Columns = 0, Rows = 0;
  Text->QueryMode(Text, (UINTN)Text->Mode->Mode, &Columns, &Rows);
  Text->EnableCursor(Text, FALSE);
  Text->SetAttribute(Text, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  Text->ClearScreen(Text);
  Text->SetCursorPosition(Text, 0, 1);
  Text->SetAttribute(Text, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  Status = Text->OutputString(Text, (CHAR16 *)kConsoleLine);
  Text->SetAttribute(Text, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  // The frame is saved before the reports below, which reach this console too: the picture
  // holds the line drawn and nothing else.
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = OurGop();
  const EFI_STATUS Saved = Gop != NULL ? SaveFrameAsBmp(mImageHandle, Gop, u"\\TAV410.BMP") : EFI_NOT_FOUND;
  Text->OutputString(Text, (CHAR16 *)u"\r\n");
  ReportCheck(!EFI_ERROR(Status) && Gop != NULL,
              "graphics console drew a line at row 1 (%dx%d text, GOP mode %d), %r", (UINT32)Columns,
              (UINT32)Rows, Gop != NULL ? Gop->Mode->Mode : 0xFFFFFFFF, Status);
  if (Gop == NULL) {
    return;
  }
  ReportCheck(!EFI_ERROR(Saved), "frame saved as \\TAV410.BMP (%dx%d), %r",
              Gop->Mode->Info->HorizontalResolution, Gop->Mode->Info->VerticalResolution, Saved);
}

// For a failed GUID check: what the firmware's first PciRoot/Pci(..) handle does carry.
void ListProtocolsOfFirstPciFunction() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &Count, &Handles))) {
    return;
  }
  for (UINTN I = 0; I < Count; I++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[I], &gEfiDevicePathProtocolGuid, (VOID **)&Path)) ||
        Path->Type != ACPI_DEVICE_PATH) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Second = (EFI_DEVICE_PATH_PROTOCOL *)((UINT8 *)Path + Path->Length[0]);
    EFI_DEVICE_PATH_PROTOCOL *Third = (EFI_DEVICE_PATH_PROTOCOL *)((UINT8 *)Second + Second->Length[0]);
    if (Second->Type != HARDWARE_DEVICE_PATH || Second->SubType != HW_PCI_DP ||
        Third->Type != END_DEVICE_PATH_TYPE) {
      continue;
    }
    EFI_GUID **Guids = NULL;
    UINTN GuidCount = 0;
    if (!EFI_ERROR(gBS->ProtocolsPerHandle(Handles[I], &Guids, &GuidCount))) {
      for (UINTN G = 0; G < GuidCount; G++) {
        const EFI_GUID *Id = Guids[G];
        ConsolePrint(
            "  protocol on a firmware PCI function: %08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x\n",
            Id->Data1, Id->Data2, Id->Data3, Id->Data4[0], Id->Data4[1], Id->Data4[2], Id->Data4[3],
            Id->Data4[4], Id->Data4[5], Id->Data4[6], Id->Data4[7]);
      }
      gBS->FreePool(Guids);
    }
    break;
  }
  gBS->FreePool(Handles);
}

// OVMF's own PCI functions carry the PCI I/O GUID this project names.
void CheckPciIoGuid() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  UINTN Others = 0;
  UINT32 FirstId = 0xFFFFFFFF;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, NULL, &Count, &Handles))) {
    for (UINTN I = 0; I < Count; I++) {
      EFI_PCI_IO_PROTOCOL *PciIo = NULL;
      UINT32 Id = 0xFFFFFFFF;
      if (Handles[I] == mController ||
          EFI_ERROR(gBS->HandleProtocol(Handles[I], &gEfiPciIoProtocolGuid, (VOID **)&PciIo)) ||
          EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint32, 0, 1, &Id)) || (Id & 0xFFFF) == 0xFFFF) {
        continue;
      }
      if (Others++ == 0) {
        FirstId = Id;
      }
    }
    gBS->FreePool(Handles);
  }
  if (!ReportCheck(Others > 0, "PCI I/O GUID on %d of OVMF's PCI functions (first %04x:%04x)", (UINT32)Others,
                   FirstId & 0xFFFF, FirstId >> 16)) {
    ListProtocolsOfFirstPciFunction();
  }
}

bool DrawsCorrectly(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop) {
  auto *Line = (UINT32 *)AllocatePool(Gop->Mode->Info->HorizontalResolution * 4);
  if (Line == NULL) {
    return false;
  }
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Fill = {0x40, 0x80, 0xC0, 0};
  EFI_STATUS Status = Gop->Blt(Gop, &Fill, EfiBltVideoFill, 0, 0, 32, 16, 64, 8, 0);
  const bool Ok = !EFI_ERROR(Status) &&
                  DeviceRectIs(Gop, 32, 16, 64, 8, Line, [](UINTN, UINTN) { return Bgr(0xC0, 0x80, 0x40); });
  FreePool(Line);
  return Ok;
}

// Pages of each memory type in the firmware's memory map; false if it cannot be read.
bool PagesByType(UINT64 (&Pages)[EfiMaxMemoryType]) {
  ZeroMem(Pages, sizeof(Pages));
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  gBS->GetMemoryMap(&Size, NULL, &Key, &DescriptorSize, &Version);
  Size += 8 * DescriptorSize;  // room for the descriptors this allocation adds
  auto *Map = (UINT8 *)AllocatePool(Size);
  if (Map == NULL) {
    return false;
  }
  const bool Read =
      !EFI_ERROR(gBS->GetMemoryMap(&Size, (EFI_MEMORY_DESCRIPTOR *)Map, &Key, &DescriptorSize, &Version));
  if (Read) {
    for (UINTN Offset = 0; Offset + DescriptorSize <= Size; Offset += DescriptorSize) {
      const auto *D = (const EFI_MEMORY_DESCRIPTOR *)(Map + Offset);
      if (D->Type < EfiMaxMemoryType) {
        Pages[D->Type] += D->NumberOfPages;
      }
    }
  }
  FreePool(Map);
  return Read;
}

const CHAR8 *const kMemoryTypeNames[EfiMaxMemoryType] = {
    "reserved",     "loader code", "loader data", "boot-services code", "boot-services data", "runtime code",
    "runtime data", "free",        "unusable",    "ACPI reclaim",       "ACPI NVS",           "MMIO",
    "MMIO ports",   "PAL code",    "persistent",  "unaccepted"};

// What the protocol database holds. A Stop that left a child handle, a protocol or an open of
// PCI I/O behind would add to it at every cycle, in the firmware's own memory where the
// memory map shows it only a page at a time.
struct HandleDatabase {
  UINT64 Handles;
  UINT64 Protocols;
  UINT64 Opens;
};

HandleDatabase CountHandleDatabase() {
  HandleDatabase Count = {};
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, NULL, NULL, &HandleCount, &Handles))) {
    return Count;
  }
  Count.Handles = HandleCount;
  for (UINTN I = 0; I < HandleCount; I++) {
    EFI_GUID **Protocols = NULL;
    UINTN ProtocolCount = 0;
    if (EFI_ERROR(gBS->ProtocolsPerHandle(Handles[I], &Protocols, &ProtocolCount))) {
      continue;
    }
    Count.Protocols += ProtocolCount;
    for (UINTN J = 0; J < ProtocolCount; J++) {
      EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = NULL;
      UINTN EntryCount = 0;
      if (!EFI_ERROR(gBS->OpenProtocolInformation(Handles[I], Protocols[J], &Entries, &EntryCount))) {
        Count.Opens += EntryCount;
        gBS->FreePool(Entries);
      }
    }
    gBS->FreePool(Protocols);
  }
  gBS->FreePool(Handles);
  return Count;
}

void RunCycles(UINTN Cycles) {
  // One cycle first, so that allocations the firmware makes once are not counted as lost.
  gBS->DisconnectController(mController, NULL, NULL);
  gBS->ConnectController(mController, NULL, NULL, FALSE);
  // Each cycle ends with a look-up of GOP, whose open entry the firmware keeps until GOP goes.
  OurGop();
  const HandleDatabase DatabaseBefore = CountHandleDatabase();
  UINT64 PagesBefore[EfiMaxMemoryType];
  const bool MapBefore = PagesByType(PagesBefore);
  UINTN Passed = 0;
  for (UINTN I = 1; I <= Cycles; I++) {
    EFI_STATUS Stop = gBS->DisconnectController(mController, NULL, NULL);
    const bool Gone = OurGop() == NULL;
    EFI_STATUS Start = gBS->ConnectController(mController, NULL, NULL, FALSE);
    EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = OurGop();
    // The graphics console binds again as well and may choose another mode.
    const bool Ok = !EFI_ERROR(Stop) && Gone && !EFI_ERROR(Start) && Gop != NULL &&
                    Gop->Mode->Mode < kModeCount && ModeRecordIs(Gop, Gop->Mode->Mode);
    ReportCheck(Ok, "cycle %d: disconnect %r (GOP %a), connect %r (GOP %a, mode %d)", (UINT32)I, Stop,
                Gone ? "gone" : "still there", Start, Gop != NULL ? "back" : "missing",
                Gop != NULL ? Gop->Mode->Mode : 0xFFFFFFFF);
    Passed += Ok ? 1 : 0;
  }
  ReportCheck(Passed == Cycles, "cycle %d disconnects and reconnects, %d passed", (UINT32)Cycles,
              (UINT32)Passed);
  const HandleDatabase DatabaseAfter = CountHandleDatabase();
  UINT64 PagesAfter[EfiMaxMemoryType];
  const bool MapAfter = PagesByType(PagesAfter);
  // A Stop that kept the frame-sized scratch buffer would lose about 2 MiB a cycle.
  const UINT64 FreeBefore = MapBefore ? PagesBefore[EfiConventionalMemory] * 4096 : 0;
  const UINT64 FreeAfter = MapAfter ? PagesAfter[EfiConventionalMemory] * 4096 : 0;
  const UINT64 Lost = FreeBefore > FreeAfter ? FreeBefore - FreeAfter : 0;
  // The firmware's pools may take a fresh page or two of their own over the cycles.
  const UINT64 Allowed = 2ull << 20;
  ReportCheck(
      FreeBefore != 0 && FreeAfter != 0 && Lost < Allowed,
      "memory after %d cycles: %ld KiB free before, %ld KiB after, %ld KiB lost (allowed: under %ld KiB)",
      (UINT32)Cycles, FreeBefore >> 10, FreeAfter >> 10, Lost >> 10, Allowed >> 10);
  // Where the pages went. A page of boot-services data that does not grow with the number of
  // cycles is the firmware's pool taking a fresh page for its own blocks, not a leak.
  if (MapBefore && MapAfter && Lost != 0) {
    ConsolePrint("TAV410-PROBE: NOTE pages that changed type over the %d cycles:", (UINT32)Cycles);
    const CHAR8 *Separator = " ";
    for (UINT32 Type = 0; Type < EfiMaxMemoryType; Type++) {
      if (PagesBefore[Type] != PagesAfter[Type]) {
        ConsolePrint("%a%a %ld before, %ld after", Separator, kMemoryTypeNames[Type], PagesBefore[Type],
                     PagesAfter[Type]);
        Separator = "; ";
      }
    }
    ConsolePrint("\n");
  }
  ReportCheck(
      DatabaseBefore.Handles != 0 && DatabaseBefore.Handles == DatabaseAfter.Handles &&
          DatabaseBefore.Protocols == DatabaseAfter.Protocols && DatabaseBefore.Opens == DatabaseAfter.Opens,
      "handle database after %d cycles: %ld handles, %ld protocols, %ld opens before; %ld, %ld, %ld after",
      (UINT32)Cycles, DatabaseBefore.Handles, DatabaseBefore.Protocols, DatabaseBefore.Opens,
      DatabaseAfter.Handles, DatabaseAfter.Protocols, DatabaseAfter.Opens);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = OurGop();
  // The host compares the mode with the picture of the screen that the run takes later.
  ReportCheck(Gop != NULL && DrawsCorrectly(Gop), "drawing after the last reconnect (mode %d, %dx%d)",
              Gop != NULL ? Gop->Mode->Mode : 0xFFFFFFFF,
              Gop != NULL ? Gop->Mode->Info->HorizontalResolution : 0,
              Gop != NULL ? Gop->Mode->Info->VerticalResolution : 0);
}

// What an operating system started now takes over: the mode record of our GOP, which it
// reads at ExitBootServices for its own console.
void ReportHandOff() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = OurGop();
  if (Gop == NULL) {
    ReportCheck(false, "GOP at hand-off: none on %a", TargetName());
    return;
  }
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode = Gop->Mode;
  ReportCheck(
      Mode->Mode < Mode->MaxMode && Mode->FrameBufferBase == mFrameBufferBase,
      "GOP at hand-off on %a %02x:%02x.%x: mode %d, %dx%d, PixelsPerScanLine %d, FrameBufferBase 0x%lx, "
      "FrameBufferSize %ld",
      TargetName(), (UINT32)mPciFunction.Bus, (UINT32)mPciFunction.Device, (UINT32)mPciFunction.Function,
      Mode->Mode, Mode->Info->HorizontalResolution, Mode->Info->VerticalResolution,
      Mode->Info->PixelsPerScanLine, Mode->FrameBufferBase, (UINT64)Mode->FrameBufferSize);
}

void RunBench() {
  // Where the driver did not start on the card there is no GOP of ours to time.
  if (OurGop() == NULL) {
    ConsolePrint("TAV410-PROBE: PERF skipped: no GOP on %a\n", TargetName());
    return;
  }
  MeasureStart(mController);
  EFI_DRIVER_BINDING_PROTOCOL *Running = DriverBindingRunning(mController);
  CHAR16 *Image = Running != NULL ? DriverImageText(Running) : NULL;
  ConsolePrint("TAV410-PROBE: PERF the driver image on %a: %s\n", TargetName(), Image != NULL ? Image : u"?");
  if (Image != NULL) {
    gBS->FreePool(Image);
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = OurGop();
  EFI_PCI_IO_PROTOCOL *PciIo = mPciIo;
  if (PciIo == NULL) {
    gBS->HandleProtocol(mController, &gEfiPciIoProtocolGuid, (VOID **)&PciIo);
  }
  if (!ReportCheck(Gop != NULL && PciIo != NULL, "GOP and PCI I/O of %a for the Blt timing", TargetName())) {
    return;
  }
  MeasureBltSideBySide(mController, PciIo, Gop);
}

void RunFull() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = FindGop();
  if (Gop != NULL) {
    CheckQueryModes(Gop);
    CheckSetModes(Gop);
    CheckBlt(Gop);
    CheckComponentNames();
    if (mEmulator != NULL) {
      CheckPciIoGuid();
    }
    CheckGraphicsConsole();
  }
}

// What the shell's `drivers` shows: the image of the driver that runs on the controller, which
// for one the firmware started from the card's ROM is the card's path and Offset(first,last).
void ReportDriverImage() {
  EFI_DRIVER_BINDING_PROTOCOL *Running = DriverBindingRunning(mController);
  CHAR16 *Image = Running != NULL ? DriverImageText(Running) : NULL;
  ReportCheck(Image != NULL, "driver image on %a: %s", TargetName(), Image != NULL ? Image : u"none");
  if (Image != NULL) {
    gBS->FreePool(Image);
  }
  // Every copy the firmware loaded, with its version: which of them binds is the firmware's
  // choice, and the run compares the copy above with these.
  constexpr UINTN kMostCopies = 4;
  EFI_DRIVER_BINDING_PROTOCOL *Copies[kMostCopies] = {};
  UINTN Count = OurDriverBindings(Copies, kMostCopies);
  for (UINTN I = 0; I < Count && I < kMostCopies; I++) {
    CHAR16 *Path = DriverImageText(Copies[I]);
    ConsolePrint("TAV410-PROBE: NOTE copy %d of %d of the driver: version 0x%x, %s%a\n", (UINT32)(I + 1),
                 (UINT32)Count, Copies[I]->Version, Path != NULL ? Path : u"?",
                 Copies[I] == Running ? " (bound)" : "");
    if (Path != NULL) {
      gBS->FreePool(Path);
    }
  }
}

// The image bound once the cycles reconnected the controller: a connect of the probe's own may
// choose another copy of the driver than the firmware's first connect did.
void ReportDriverImageAfterCycles() {
  EFI_DRIVER_BINDING_PROTOCOL *Running = DriverBindingRunning(mController);
  CHAR16 *Image = Running != NULL ? DriverImageText(Running) : NULL;
  ConsolePrint("TAV410-PROBE: NOTE driver image on %a after the cycles: %s\n", TargetName(),
               Image != NULL ? Image : u"none");
  if (Image != NULL) {
    gBS->FreePool(Image);
  }
}

// The boot application's end: the run takes its screendump once "screendump" is on the serial
// console and then types a key; the machine powers off after it.
void PauseAndPowerOff() {
  ConsolePrint("TAV410-PROBE: screendump\n");
  UINTN Index = 0;
  EFI_INPUT_KEY Key;
  gST->ConIn->Reset(gST->ConIn, FALSE);
  gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
  gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
  gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, NULL);
}

// The shell's command line: the image name, then the probe's own words. The boot manager
// passes none, or its boot option's binary data.
enum class Command { Full, Cycle, HandOff, Adapters, Bench, DeadChip, Boot, Trace };

constexpr UINTN kBootCycles = 20;

bool WordIs(const CHAR16 *Word, UINTN Length, const CHAR16 *Name) {
  return StrLen(Name) == Length && CompareMem(Word, Name, Length * sizeof(CHAR16)) == 0;
}

// Whether the load options are a command line: printable text up to its end or a NUL.
bool IsCommandLine(const CHAR16 *Options, UINTN Length) {
  if (Length == 0) {
    return false;
  }
  for (UINTN I = 0; I < Length && Options[I] != 0; I++) {
    if (Options[I] < u' ' || Options[I] > u'~') {
      return false;
    }
  }
  return true;
}

Command RequestedCommand(UINTN *Number) {
  *Number = 0;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (EFI_ERROR(gBS->HandleProtocol(mImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded))) {
    return Command::Full;
  }
  const CHAR16 *Options = (const CHAR16 *)Loaded->LoadOptions;
  const UINTN Length = Loaded->LoadOptionsSize / sizeof(CHAR16);
  if (Options == NULL || !IsCommandLine(Options, Length)) {
    return Command::Boot;
  }
  const CHAR16 *Words[3] = {};
  UINTN Lengths[3] = {};
  UINTN Count = 0;
  for (UINTN I = 0; I < Length && Options[I] != 0 && Count < 3;) {
    if (Options[I] == u' ') {
      I++;
      continue;
    }
    Words[Count] = Options + I;
    while (I < Length && Options[I] != 0 && Options[I] != u' ') {
      I++;
    }
    Lengths[Count] = (UINTN)(Options + I - Words[Count]);
    Count++;
  }
  if (Count < 2) {
    return Command::Full;
  }
  if (Count == 3) {
    for (UINTN I = 0; I < Lengths[2] && Words[2][I] >= u'0' && Words[2][I] <= u'9'; I++) {
      *Number = *Number * 10 + (Words[2][I] - u'0');
    }
  }
  if (WordIs(Words[1], Lengths[1], u"cycle")) {
    return Command::Cycle;
  }
  if (WordIs(Words[1], Lengths[1], u"handoff")) {
    return Command::HandOff;
  }
  if (WordIs(Words[1], Lengths[1], u"adapters")) {
    return Command::Adapters;
  }
  if (WordIs(Words[1], Lengths[1], u"bench")) {
    return Command::Bench;
  }
  if (WordIs(Words[1], Lengths[1], u"deadchip")) {
    return Command::DeadChip;
  }
  if (WordIs(Words[1], Lengths[1], u"trace")) {
    return Command::Trace;
  }
  return Command::Full;
}

}  // namespace

EFI_STATUS ProcessModuleEntryPointList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mImageHandle = ImageHandle;
  SetReportTag("TAV410-PROBE");
  if (!EFI_ERROR(gBS->LocateProtocol(&gTav410EmulatorProtocolGuid, NULL, (VOID **)&mEmulator))) {
    ReportCheck(true, "emulated TX410 present");
    mController = mEmulator->ControllerHandle;
    mFrameBufferBase = mEmulator->FrameBufferBase;
    mFrameBufferSize = mEmulator->FrameBufferSize;
  } else if (!FindPciFunction()) {
    ReportCheck(false, "no TX410: neither the emulated one nor a PCI function");
    return EFI_NOT_FOUND;
  }

  UINTN Number = 0;
  const Command Requested = RequestedCommand(&Number);
  switch (Requested) {
    case Command::Cycle:
      RunCycles(Number);
      break;
    case Command::HandOff:
      ReportHandOff();
      break;
    case Command::Adapters:
      if (mPciIo != NULL) {
        ReportAdapters(mPciFunction);
      }
      break;
    case Command::Bench:
      RunBench();
      break;
    case Command::DeadChip: {
      EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = OurGop();
      if (ReportCheck(mPciIo != NULL && Gop != NULL, "GOP and PCI I/O of %a for the dead-chip rounds",
                      TargetName())) {
        RunDeadChipRounds(mPciIo, Gop, (UINT32)Number);
      }
      break;
    }
    case Command::Trace:
      if (ReportCheck(mPciIo != NULL, "the TX410 PCI function for the traced mode sets")) {
        RunTracedModeSets(mController);
      }
      break;
    case Command::Full:
      RunFull();
      break;
    case Command::Boot:
      ReportDriverImage();
      RunFull();
      RunCycles(kBootCycles);
      ReportDriverImageAfterCycles();
      break;
  }
  ConsolePrint("TAV410-PROBE: DONE, %d check(s) failed\n", (UINT32)FailedCheckCount());
  if (Requested == Command::Boot) {
    PauseAndPowerOff();
  }
  return FailedCheckCount() == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
