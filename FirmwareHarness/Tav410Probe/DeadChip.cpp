#include "DeadChip.h"

#include "ChipChecks.h"
#include "HarnessConsole.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Tx410Identity.h"
#include "Tx410Registers.h"

using namespace tx410;

namespace {

constexpr UINT32 kEventTimer = 0x80000000;         // EVT_TIMER
constexpr UINT64 kTimerUnitsPerSecond = 10000000;  // SetTimer counts 100 ns
constexpr UINT32 kModeCount = 4;
// How long the host may take to change the chip and press the key.
constexpr UINT64 kKeyWaitSeconds = 300;
// A second holds some 60 pulses: enough that a host holding the machine up cannot hide them all.
constexpr UINT64 kPulseWatchSeconds = 1;

// The status flag's handshake as the driver makes it: arm with the poll word, read, acknowledge.
bool StatusFlagAnswers(EFI_PCI_IO_PROTOCOL *PciIo) {
  WriteChipRegister(PciIo, VSYNC_STATUS::Offset, VSYNC_STATUS::PollWord);
  bool Set = false;
  for (UINT32 Reads = 0; Reads < 1000 && !Set; Reads++) {
    Set = (ReadChipRegister(PciIo, VSYNC_STATUS::Offset) & VSYNC_STATUS::VsyncFlag::Mask) != 0;
  }
  WriteChipRegister(PciIo, VSYNC_STATUS::Offset, VSYNC_STATUS::VsyncFlag::Mask);
  return Set;
}

// Whether DC0_CONTROL's vertical-sync bit takes both levels within the watch.
bool VerticalSyncPulses(EFI_PCI_IO_PROTOCOL *PciIo) {
  EFI_EVENT Timer = NULL;
  if (EFI_ERROR(gBS->CreateEvent(kEventTimer, 0, NULL, NULL, &Timer))) {
    return false;
  }
  gBS->SetTimer(Timer, TimerRelative, kPulseWatchSeconds * kTimerUnitsPerSecond);
  bool Low = false, High = false;
  while (!(Low && High) && gBS->CheckEvent(Timer) != EFI_SUCCESS) {
    const bool Now = DC0_CONTROL::VsyncStatus::Get(ReadChipRegister(PciIo, DC0_CONTROL::Offset)) != 0;
    Low = Low || !Now;
    High = High || Now;
  }
  gBS->CloseEvent(Timer);
  return Low && High;
}

}  // namespace

void RunDeadChipRounds(EFI_PCI_IO_PROTOCOL *PciIo, EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, UINT32 Rounds) {
  const UINT64 PerSecond = TimeStampsPerSecond();
  for (UINT32 Round = 1; Round <= Rounds; Round++) {
    ConsolePrint("TAV410-PROBE: AWAIT round %d\n", Round);
    if (!ReportCheck(WaitForKey(kKeyWaitSeconds), "round %d: the host's key", Round)) {
      return;
    }
    const bool Answers = StatusFlagAnswers(PciIo);
    const bool Pulses = VerticalSyncPulses(PciIo);
    ConsolePrint("TAV410-PROBE: CHIP round %d: status flag %a, vertical sync %a\n", Round,
                 Answers ? "answers" : "silent", Pulses ? "pulses" : "still");
    const UINT32 First = Gop->Mode->Mode;
    for (UINT32 Step = 1; Step <= kModeCount; Step++) {
      const UINT32 M = (First + Step) % kModeCount;
      const UINT64 Started = ReadTimeStamp();
      const EFI_STATUS Status = Gop->SetMode(Gop, M);
      const UINT64 Ticks = ReadTimeStamp() - Started;
      const UINT64 Microseconds = PerSecond ? Ticks * 1000000 / PerSecond : 0;
      const UINT64 Frames100 = Microseconds * ModeFrameRateMilliHz(M) / 10000000;
      ReportCheck(!EFI_ERROR(Status) && Gop->Mode->Mode == M,
                  "round %d: SetMode %d returned in %ld ms (%ld.%02ld frames of its mode), %r", Round, M,
                  Microseconds / 1000, Frames100 / 100, Frames100 % 100, Status);
      CheckModeRegisters(PciIo, M);
    }
  }
}
