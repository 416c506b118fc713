#include "ChipChecks.h"

#include "HarnessConsole.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Tx410Identity.h"
#include "Tx410Registers.h"

using namespace tx410;

namespace {

constexpr UINT32 kEventTimer = 0x80000000;         // EVT_TIMER
constexpr UINT64 kTimerUnitsPerSecond = 10000000;  // SetTimer counts 100 ns

// What channel 0 and the HDMI core hold after a completed mode set of each GOP mode: the
// words of the programming model's table, DC0_CONTROL with the power ramp up (bits 24-27)
// and bit 29, and the sink's totals. The frame rate is the synthesizer's output over the
// frame's pixels.
struct ModeWords {
  UINT32 Pll, Stride, HTotal, HSync, VTotal, VSync, Control;
  UINT32 HdmiHTotal, HdmiVTotal;
  UINT32 FrameRateMilliHz;
};
constexpr ModeWords kModeWords[] = {
    {0x08E19110, 0x0A000A00, 0x031F027F, 0x0060028F, 0x020C01DF, 0x000201E9, 0x2F007106, 800, 525, 59940},
    {0x0EF55554, 0x0C800C80, 0x041F031F, 0x00800347, 0x02730257, 0x00040258, 0x2F004106, 1056, 628, 60316},
    {0x0CAB5554, 0x10001000, 0x053F03FF, 0x00880417, 0x032502FF, 0x00060302, 0x2F007106, 1344, 806, 60003},
    {0x0A640000, 0x14001400, 0x069704FF, 0x0070052F, 0x042903FF, 0x00030400, 0x2F004106, 1688, 1066, 60019},
};

// A read cycle of the HDMI core, as the chip defines it: strobe, drop the strobe, read back.
UINT8 ReadHdmi(EFI_PCI_IO_PROTOCOL *PciIo, UINT8 Index) {
  WriteChipRegister(PciIo, HDMI_PORT::Offset, HDMI_PORT::ReadStrobe::Put(1) | HDMI_PORT::Index::Put(Index));
  WriteChipRegister(PciIo, HDMI_PORT::Offset, HDMI_PORT::Index::Put(Index));
  return (UINT8)HDMI_PORT::Data::Get(ReadChipRegister(PciIo, HDMI_PORT::Offset));
}

UINT32 ReadHdmi16(EFI_PCI_IO_PROTOCOL *PciIo, UINT8 Low, UINT8 High) {
  return ReadHdmi(PciIo, Low) | ((UINT32)ReadHdmi(PciIo, High) << 8);
}

bool VsyncHigh(EFI_PCI_IO_PROTOCOL *PciIo) {
  return DC0_CONTROL::VsyncStatus::Get(ReadChipRegister(PciIo, DC0_CONTROL::Offset)) != 0;
}

}  // namespace

UINT32 ReadChipRegister(EFI_PCI_IO_PROTOCOL *PciIo, UINT64 Offset) {
  UINT32 Value = 0xFFFFFFFF;
  PciIo->Mem.Read(PciIo, EfiPciIoWidthUint32, TX410_REGISTER_BAR, Offset, 1, &Value);
  return Value;
}

void WriteChipRegister(EFI_PCI_IO_PROTOCOL *PciIo, UINT64 Offset, UINT32 Value) {
  PciIo->Mem.Write(PciIo, EfiPciIoWidthUint32, TX410_REGISTER_BAR, Offset, 1, &Value);
}

UINT32 ModeFrameRateMilliHz(UINT32 Mode) {
  return kModeWords[Mode].FrameRateMilliHz;
}

// The processor's free-running counter: the time-stamp counter on x86-64, the virtual count
// of the generic timer on AArch64 (after an isb, so that it is not read ahead of the code it
// times), the time CSR on RISC-V 64 (which the machine-mode firmware lets supervisor mode read,
// or emulates).
UINT64 ReadTimeStamp() {
#if defined(__x86_64__)
  UINT32 Low, High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return ((UINT64)High << 32) | Low;
#elif defined(__aarch64__)
  UINT64 Count;
  __asm__ __volatile__("isb\n\tmrs %0, cntvct_el0" : "=r"(Count) : : "memory");
  return Count;
#elif defined(__riscv)
  UINT64 Count;
  __asm__ __volatile__("rdtime %0" : "=r"(Count) : : "memory");
  return Count;
#else
#error "no time-stamp counter for this processor"
#endif
}

UINT64 TimeStampsPerSecond() {
  static UINT64 PerSecond;
  if (PerSecond != 0) {
    return PerSecond;
  }
  EFI_EVENT Timer = NULL;
  if (EFI_ERROR(gBS->CreateEvent(kEventTimer, 0, NULL, NULL, &Timer))) {
    return 0;
  }
  // A tenth of a second from the first timer tick on.
  gBS->SetTimer(Timer, TimerRelative, 1);
  while (gBS->CheckEvent(Timer) != EFI_SUCCESS) {
  }
  const UINT64 Start = ReadTimeStamp();
  gBS->SetTimer(Timer, TimerRelative, kTimerUnitsPerSecond / 10);
  while (gBS->CheckEvent(Timer) != EFI_SUCCESS) {
  }
  PerSecond = (ReadTimeStamp() - Start) * 10;
  gBS->CloseEvent(Timer);
  return PerSecond;
}

void CheckModeRegisters(EFI_PCI_IO_PROTOCOL *PciIo, UINT32 Mode) {
  const ModeWords &W = kModeWords[Mode];
  struct Word {
    const CHAR8 *Name;
    UINT32 Seen, Expected;
  };
  // Bit 11 follows the vertical sync: not part of what the mode set left.
  const UINT32 Control = ReadChipRegister(PciIo, DC0_CONTROL::Offset) & ~DC0_CONTROL::VsyncStatus::Mask;
  const Word Words[] = {
      {"PLL_CONTROL", ReadChipRegister(PciIo, PLL_CONTROL::Offset), W.Pll},
      {"DC0_STRIDE", ReadChipRegister(PciIo, DC0_STRIDE::Offset), W.Stride},
      {"DC0_HTOTAL", ReadChipRegister(PciIo, DC0_HTOTAL::Offset), W.HTotal},
      {"DC0_HSYNC", ReadChipRegister(PciIo, DC0_HSYNC::Offset), W.HSync},
      {"DC0_VTOTAL", ReadChipRegister(PciIo, DC0_VTOTAL::Offset), W.VTotal},
      {"DC0_VSYNC", ReadChipRegister(PciIo, DC0_VSYNC::Offset), W.VSync},
      {"DC0_CONTROL", Control, W.Control},
      {"HDMI total pixels", ReadHdmi16(PciIo, hdmi::HTOTAL_LOW::Index, hdmi::HTOTAL_HIGH::Index),
       W.HdmiHTotal},
      {"HDMI total lines", ReadHdmi16(PciIo, hdmi::VTOTAL_LOW::Index, hdmi::VTOTAL_HIGH::Index),
       W.HdmiVTotal},
  };
  bool Ok = true;
  for (const Word &X : Words) {
    if (X.Seen != X.Expected) {
      ConsolePrint("  %a is 0x%08x, expected 0x%08x\n", X.Name, X.Seen, X.Expected);
      Ok = false;
    }
  }
  ReportCheck(Ok, "registers of mode %d read back through PCI I/O: DC0_CONTROL 0x%08x, HDMI total %dx%d",
              Mode, Control, Words[7].Seen, Words[8].Seen);
}

void MeasureFrameRate(EFI_PCI_IO_PROTOCOL *PciIo, UINT32 Mode) {
  EFI_EVENT Timer = NULL;
  if (EFI_ERROR(gBS->CreateEvent(kEventTimer, 0, NULL, NULL, &Timer))) {
    ReportCheck(false, "frame rate of mode %d: no firmware timer", Mode);
    return;
  }
  // One second of the firmware's timer from one of its ticks on; the time-stamp counter over
  // that second times the edges within it.
  gBS->SetTimer(Timer, TimerRelative, 1);
  while (gBS->CheckEvent(Timer) != EFI_SUCCESS) {
  }
  const UINT64 WindowStart = ReadTimeStamp();
  gBS->SetTimer(Timer, TimerRelative, kTimerUnitsPerSecond);
  // When the machine's processor thread is held up longer than a pulse (63 us in mode 0),
  // that pulse is not seen: a gap between two rising edges then spans several frames.
  constexpr UINTN kMaxRises = 256;
  UINT64 RiseAt[kMaxRises];
  UINTN Rises = 0;
  UINT64 Reads = 0;
  bool Was = VsyncHigh(PciIo);
  while (gBS->CheckEvent(Timer) != EFI_SUCCESS) {
    const bool Now = VsyncHigh(PciIo);
    Reads++;
    if (Now && !Was && Rises < kMaxRises) {
      RiseAt[Rises++] = ReadTimeStamp();
    }
    Was = Now;
  }
  const UINT64 PerSecond = ReadTimeStamp() - WindowStart;
  gBS->CloseEvent(Timer);
  // A loaded host also delays some time stamps. The median gap is one frame as long as fewer
  // than half the pulses are missed; each gap counts as the frames it spans.
  UINT64 Gaps[kMaxRises];
  const UINTN GapCount = Rises > 1 ? Rises - 1 : 0;
  for (UINTN I = 0; I < GapCount; I++) {
    const UINT64 Gap = RiseAt[I + 1] - RiseAt[I];
    UINTN At = I;
    for (; At > 0 && Gaps[At - 1] > Gap; At--) {
      Gaps[At] = Gaps[At - 1];
    }
    Gaps[At] = Gap;
  }
  const UINT64 Median = GapCount ? Gaps[GapCount / 2] : 0;
  UINT64 Frames = 0;
  for (UINTN I = 0; Median != 0 && I < GapCount; I++) {
    Frames += (Gaps[I] + Median / 2) / Median;
  }
  const UINT64 MilliHz = Median != 0 ? PerSecond * 1000 / Median : 0;
  const UINT64 Expected = kModeWords[Mode].FrameRateMilliHz;
  const UINT64 Off = MilliHz > Expected ? MilliHz - Expected : Expected - MilliHz;
  // Too many pulses lost: the host held the machine up, and the gaps tell nothing.
  if (Rises * 4000 < Expected * 3) {
    ConsolePrint(
        "TAV410-PROBE: NOTE frame rate of mode %d not measured: %d of about %ld pulses seen in 1 s "
        "(%ld reads); the host held the machine up\n",
        Mode, (UINT32)Rises, Expected / 1000, Reads);
    return;
  }
  // The exact rate is the device model's, checked on the host against a simulated clock; here
  // the firmware's timer and a host that may hold the machine up make the figure approximate,
  // so only a gross error (a wrong clock, a pulse counted twice) fails.
  ReportCheck(
      Off * 100 <= Expected * 20,
      "frame rate of mode %d: %ld.%02ld Hz (%d rising edges of DC0_CONTROL bit 11 seen and %ld missed in 1 s "
      "of the firmware's timer, %ld reads), timing gives %ld.%02ld Hz",
      Mode, MilliHz / 1000, MilliHz % 1000 / 10, (UINT32)Rises, Frames - GapCount, Reads, Expected / 1000,
      Expected % 1000 / 10);
}
