#include "BltTiming.h"

#include "ChipChecks.h"
#include "HarnessConsole.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "OurDriver.h"
#include "Tx410Identity.h"

namespace {

constexpr UINTN kRounds = 25;
constexpr UINTN kGlyphs = 1000;
constexpr UINTN kGlyphWidth = 8;  // the firmware's text console draws 8 x 19 cells
constexpr UINTN kGlyphHeight = 19;

struct Size {
  UINT32 Width, Height;
};
constexpr Size kSizes[] = {{640, 480}, {1024, 768}};
constexpr UINTN kLargestFrame = 1024 * 768;

enum class Operation { Fill, Write, Read, Scroll, Glyphs };
struct Case {
  Operation Op;
  const CHAR8 *Name;
};
constexpr Case kCases[] = {{Operation::Fill, "full-screen fill"},
                           {Operation::Write, "full-screen write"},
                           {Operation::Read, "full-screen read"},
                           {Operation::Scroll, "full-screen scroll by one line"},
                           {Operation::Glyphs, "1000 glyph writes of 8x19"}};

// The buffers every variant of a case works on.
struct Buffers {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Frame;    // a whole frame: source of writes, target of reads
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Scratch;  // a whole frame: the direct scroll's line store
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Glyph;    // one 8 x 19 cell
};

// Where glyph I lands: text cells left to right, top to bottom, as a console fills them.
void GlyphPlace(UINTN I, UINTN Width, UINTN Height, UINTN *X, UINTN *Y) {
  const UINTN Columns = Width / kGlyphWidth, Rows = Height / kGlyphHeight;
  *X = (I % Columns) * kGlyphWidth;
  *Y = (I / Columns % Rows) * kGlyphHeight;
}

void RunBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, Operation Op, const Size &S, const Buffers &B) {
  switch (Op) {
    case Operation::Fill:
      Gop->Blt(Gop, B.Frame, EfiBltVideoFill, 0, 0, 0, 0, S.Width, S.Height, 0);
      break;
    case Operation::Write:
      Gop->Blt(Gop, B.Frame, EfiBltBufferToVideo, 0, 0, 0, 0, S.Width, S.Height, 0);
      break;
    case Operation::Read:
      Gop->Blt(Gop, B.Frame, EfiBltVideoToBltBuffer, 0, 0, 0, 0, S.Width, S.Height, 0);
      break;
    case Operation::Scroll:
      Gop->Blt(Gop, NULL, EfiBltVideoToVideo, 0, 1, 0, 0, S.Width, S.Height - 1, 0);
      break;
    case Operation::Glyphs:
      for (UINTN I = 0; I < kGlyphs; I++) {
        UINTN X, Y;
        GlyphPlace(I, S.Width, S.Height, &X, &Y);
        Gop->Blt(Gop, B.Glyph, EfiBltBufferToVideo, 0, 0, X, Y, kGlyphWidth, kGlyphHeight, 0);
      }
      break;
  }
}

// The PCI I/O calls our Blt makes for the operation: one per line, on BAR 0, with the widths
// and counts Blt uses; the scroll reads every line into a store first, then writes them.
void RunPciIo(EFI_PCI_IO_PROTOCOL *PciIo, UINTN Pitch, Operation Op, const Size &S, const Buffers &B) {
  const UINT64 LineBytes = (UINT64)Pitch * 4;
  switch (Op) {
    case Operation::Fill:
      for (UINTN Y = 0; Y < S.Height; Y++) {
        PciIo->Mem.Write(PciIo, EfiPciIoWidthFillUint32, tx410::TX410_FRAME_BUFFER_BAR, Y * LineBytes,
                         S.Width, B.Frame);
      }
      break;
    case Operation::Write:
      for (UINTN Y = 0; Y < S.Height; Y++) {
        PciIo->Mem.Write(PciIo, EfiPciIoWidthUint32, tx410::TX410_FRAME_BUFFER_BAR, Y * LineBytes, S.Width,
                         B.Frame + Y * S.Width);
      }
      break;
    case Operation::Read:
      for (UINTN Y = 0; Y < S.Height; Y++) {
        PciIo->Mem.Read(PciIo, EfiPciIoWidthUint32, tx410::TX410_FRAME_BUFFER_BAR, Y * LineBytes, S.Width,
                        B.Frame + Y * S.Width);
      }
      break;
    case Operation::Scroll:
      for (UINTN K = 0; K + 1 < S.Height; K++) {
        PciIo->Mem.Read(PciIo, EfiPciIoWidthUint32, tx410::TX410_FRAME_BUFFER_BAR, (K + 1) * LineBytes,
                        S.Width, B.Scratch + K * S.Width);
      }
      for (UINTN K = 0; K + 1 < S.Height; K++) {
        PciIo->Mem.Write(PciIo, EfiPciIoWidthUint32, tx410::TX410_FRAME_BUFFER_BAR, K * LineBytes, S.Width,
                         B.Scratch + K * S.Width);
      }
      break;
    case Operation::Glyphs:
      for (UINTN I = 0; I < kGlyphs; I++) {
        UINTN X, Y;
        GlyphPlace(I, S.Width, S.Height, &X, &Y);
        for (UINTN K = 0; K < kGlyphHeight; K++) {
          PciIo->Mem.Write(PciIo, EfiPciIoWidthUint32, tx410::TX410_FRAME_BUFFER_BAR,
                           (Y + K) * LineBytes + X * 4, kGlyphWidth, B.Glyph + K * kGlyphWidth);
        }
      }
      break;
  }
}

UINT64 Microseconds(UINT64 Ticks) {
  const UINT64 PerSecond = TimeStampsPerSecond();
  return PerSecond == 0 ? 0 : Ticks * 1000000 / PerSecond;
}

// The mode of Gop with this size, set; false when it has none.
bool SetModeOfSize(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, const Size &S) {
  for (UINT32 M = 0; M < Gop->Mode->MaxMode; M++) {
    UINTN InfoSize = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = NULL;
    if (EFI_ERROR(Gop->QueryMode(Gop, M, &InfoSize, &Info))) {
      continue;
    }
    const bool Match = Info->HorizontalResolution == S.Width && Info->VerticalResolution == S.Height;
    gBS->FreePool(Info);
    if (Match) {
      return !EFI_ERROR(Gop->SetMode(Gop, M));
    }
  }
  return false;
}

// The GOP of another display (it has a device path; the console splitter's has none).
EFI_HANDLE FirmwareGopHandle(EFI_HANDLE OurController, EFI_GRAPHICS_OUTPUT_PROTOCOL **Gop) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_HANDLE Found = NULL;
  *Gop = NULL;
  if (EFI_ERROR(
          gBS->LocateHandleBuffer(ByProtocol, &gEfiGraphicsOutputProtocolGuid, NULL, &Count, &Handles))) {
    return NULL;
  }
  for (UINTN I = 0; I < Count && Found == NULL; I++) {
    VOID *Path = NULL;
    if (Handles[I] != OurController &&
        !EFI_ERROR(gBS->HandleProtocol(Handles[I], &gEfiDevicePathProtocolGuid, &Path)) &&
        !EFI_ERROR(gBS->HandleProtocol(Handles[I], &gEfiGraphicsOutputProtocolGuid, (VOID **)Gop))) {
      Found = Handles[I];
    }
  }
  gBS->FreePool(Handles);
  return Found;
}

// Ticks of kGlyphs pairs of RaiseTPL(TPL_NOTIFY) and RestoreTPL, the best of kRounds: the
// one pair each Blt call makes around its drawing.
UINT64 TimeTplPairs() {
  UINT64 Best = ~0ull;
  for (UINTN R = 0; R < kRounds; R++) {
    const UINT64 T = ReadTimeStamp();
    for (UINTN I = 0; I < kGlyphs; I++) {
      gBS->RestoreTPL(gBS->RaiseTPL(TPL_NOTIFY));
    }
    const UINT64 Ticks = ReadTimeStamp() - T;
    Best = Ticks < Best ? Ticks : Best;
  }
  return Best;
}

}  // namespace

void MeasureBltSideBySide(EFI_HANDLE OurController, EFI_PCI_IO_PROTOCOL *OurPciIo,
                          EFI_GRAPHICS_OUTPUT_PROTOCOL *Ours) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Theirs = NULL;
  const EFI_HANDLE TheirHandle = FirmwareGopHandle(OurController, &Theirs);
  if (TheirHandle == NULL) {
    ConsolePrint("TAV410-PROBE: PERF skipped: no firmware GOP of another display\n");
    return;
  }
  CHAR16 *TheirPath = DevicePathText(TheirHandle);
  CHAR16 *OurPath = DevicePathText(OurController);
  ConsolePrint("TAV410-PROBE: PERF the firmware's GOP on %s, ours on %s; best of %d rounds each\n",
               TheirPath != NULL ? TheirPath : u"?", OurPath != NULL ? OurPath : u"?", (UINT32)kRounds);
  CHAR16 *Paths[] = {TheirPath, OurPath};
  for (CHAR16 *Path : Paths) {
    if (Path != NULL) {
      gBS->FreePool(Path);
    }
  }
  Buffers B = {(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *)AllocatePool(kLargestFrame * 4),
               (EFI_GRAPHICS_OUTPUT_BLT_PIXEL *)AllocatePool(kLargestFrame * 4),
               (EFI_GRAPHICS_OUTPUT_BLT_PIXEL *)AllocatePool(kGlyphWidth * kGlyphHeight * 4)};
  if (B.Frame == NULL || B.Scratch == NULL || B.Glyph == NULL) {
    ReportCheck(false, "Blt side by side: no pool for the buffers");
    return;
  }
  for (UINTN I = 0; I < kLargestFrame; I++) {
    B.Frame[I] = {(UINT8)I, (UINT8)(I >> 8), (UINT8)(I >> 16), 0};
  }
  for (UINTN I = 0; I < kGlyphWidth * kGlyphHeight; I++) {
    B.Glyph[I] = (I * 7) % 3 == 0 ? EFI_GRAPHICS_OUTPUT_BLT_PIXEL{0xAA, 0xAA, 0xAA, 0}
                                  : EFI_GRAPHICS_OUTPUT_BLT_PIXEL{};
  }
  const UINT32 OurMode = Ours->Mode->Mode, TheirMode = Theirs->Mode->Mode;
  for (const Size &S : kSizes) {
    if (!SetModeOfSize(Ours, S) || !SetModeOfSize(Theirs, S)) {
      ConsolePrint("TAV410-PROBE: PERF skipped %dx%d: not a mode of both GOPs\n", S.Width, S.Height);
      continue;
    }
    const UINTN Pitch = Ours->Mode->Info->PixelsPerScanLine;
    for (const Case &C : kCases) {
      UINT64 OursBest = ~0ull, DirectBest = ~0ull, TheirsBest = ~0ull;
      // Interleaved, so that a slow moment of the host hits all three alike.
      for (UINTN R = 0; R < kRounds; R++) {
        UINT64 T = ReadTimeStamp();
        RunBlt(Ours, C.Op, S, B);
        UINT64 Now = ReadTimeStamp();
        OursBest = Now - T < OursBest ? Now - T : OursBest;
        T = ReadTimeStamp();
        RunPciIo(OurPciIo, Pitch, C.Op, S, B);
        Now = ReadTimeStamp();
        DirectBest = Now - T < DirectBest ? Now - T : DirectBest;
        T = ReadTimeStamp();
        RunBlt(Theirs, C.Op, S, B);
        Now = ReadTimeStamp();
        TheirsBest = Now - T < TheirsBest ? Now - T : TheirsBest;
      }
      // Our time less that of the same PCI I/O calls, in tenths of a percent of our time. Ours
      // below the calls alone is the host's noise, not a share: it is said so.
      const bool Above = OursBest >= DirectBest;
      const UINT64 OwnTenths =
          (Above ? OursBest - DirectBest : DirectBest - OursBest) * 1000 / (OursBest != 0 ? OursBest : 1);
      const UINT64 RatioHundredths = TheirsBest == 0 ? 0 : OursBest * 100 / TheirsBest;
      ConsolePrint(
          "TAV410-PROBE: PERF Blt %dx%d %a: ours %ld us, its PCI I/O calls alone %ld us (driver's own "
          "work %a%ld.%ld %%%a), firmware GOP %ld us; ours/firmware %ld.%02ld\n",
          S.Width, S.Height, C.Name, Microseconds(OursBest), Microseconds(DirectBest),
          Above ? "" : "within the noise: ours ", OwnTenths / 10, OwnTenths % 10, Above ? "" : " under them",
          Microseconds(TheirsBest), RatioHundredths / 100, RatioHundredths % 100);
    }
  }
  ConsolePrint(
      "TAV410-PROBE: PERF RaiseTPL(TPL_NOTIFY) and RestoreTPL: %ld us for %d pairs, the pairs of %d Blt "
      "calls\n",
      Microseconds(TimeTplPairs()), (UINT32)kGlyphs, (UINT32)kGlyphs);
  Ours->SetMode(Ours, OurMode);
  Theirs->SetMode(Theirs, TheirMode);
  FreePool(B.Glyph);
  FreePool(B.Scratch);
  FreePool(B.Frame);
}
