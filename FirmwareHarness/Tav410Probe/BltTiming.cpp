#include "BltTiming.h"

#include "HarnessConsole.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Protocol/DevicePath.h"

namespace {

constexpr UINTN kWidth = 640;
constexpr UINTN kHeight = 480;
constexpr UINTN kRounds = 8;

UINT64 ReadTsc() {
  UINT32 Low, High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return ((UINT64)High << 32) | Low;
}

// The GOP of a real device (it has a device path; the console splitter's has none) other
// than ours.
EFI_GRAPHICS_OUTPUT_PROTOCOL *FirmwareGop(EFI_HANDLE OurController) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Found = NULL;
  if (EFI_ERROR(
          gBS->LocateHandleBuffer(ByProtocol, &gEfiGraphicsOutputProtocolGuid, NULL, &Count, &Handles))) {
    return NULL;
  }
  for (UINTN I = 0; I < Count && Found == NULL; I++) {
    VOID *Path = NULL;
    if (Handles[I] != OurController &&
        !EFI_ERROR(gBS->HandleProtocol(Handles[I], &gEfiDevicePathProtocolGuid, &Path))) {
      gBS->HandleProtocol(Handles[I], &gEfiGraphicsOutputProtocolGuid, (VOID **)&Found);
    }
  }
  gBS->FreePool(Handles);
  return Found;
}

// TSC ticks of one call of the operation, the best of kRounds.
UINT64 TimeBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation,
               EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Buffer) {
  UINT64 Best = ~0ull;
  for (UINTN R = 0; R < kRounds; R++) {
    const UINT64 Start = ReadTsc();
    if (Operation == EfiBltVideoToVideo) {
      Gop->Blt(Gop, NULL, Operation, 0, 1, 0, 0, kWidth, kHeight - 1, 0);
    } else {
      Gop->Blt(Gop, Buffer, Operation, 0, 0, 0, 0, kWidth, kHeight, 0);
    }
    const UINT64 Ticks = ReadTsc() - Start;
    Best = Ticks < Best ? Ticks : Best;
  }
  return Best;
}

}  // namespace

void MeasureBltAgainstFirmwareGop(EFI_HANDLE OurController, EFI_GRAPHICS_OUTPUT_PROTOCOL *Ours) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Theirs = FirmwareGop(OurController);
  if (Theirs == NULL || Theirs->Mode->Info->HorizontalResolution < kWidth ||
      Theirs->Mode->Info->VerticalResolution < kHeight) {
    ConsolePrint("TAV410-PROBE: PERF skipped: no firmware GOP of at least %dx%d\n", (UINT32)kWidth,
                 (UINT32)kHeight);
    return;
  }
  auto *Buffer = (EFI_GRAPHICS_OUTPUT_BLT_PIXEL *)AllocateZeroPool(kWidth * kHeight * 4);
  if (Buffer == NULL) {
    return;
  }
  struct Case {
    EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation;
    const CHAR8 *Name;
  };
  const Case Cases[] = {{EfiBltVideoFill, "EfiBltVideoFill"},
                        {EfiBltVideoToBltBuffer, "EfiBltVideoToBltBuffer"},
                        {EfiBltBufferToVideo, "EfiBltBufferToVideo"},
                        {EfiBltVideoToVideo, "EfiBltVideoToVideo"}};
  for (const Case &C : Cases) {
    const UINT64 OursTicks = TimeBlt(Ours, C.Operation, Buffer);
    const UINT64 TheirsTicks = TimeBlt(Theirs, C.Operation, Buffer);
    const UINT64 Hundredths = TheirsTicks == 0 ? 0 : OursTicks * 100 / TheirsTicks;
    ConsolePrint(
        "TAV410-PROBE: PERF Blt %a %dx%d: ours %ld, OVMF QEMU video %ld ticks; ours/theirs %ld.%02ld\n",
        C.Name, (UINT32)kWidth, (UINT32)kHeight, OursTicks, TheirsTicks, Hundredths / 100, Hundredths % 100);
  }
  FreePool(Buffer);
}
