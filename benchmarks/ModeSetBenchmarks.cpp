// The cost of one GOP SetMode per mode: host time, and what the chip sees (BAR 1 accesses,
// HDMI core accesses, delay units) next to what the programming model needs. An instrumented
// run splits the time into the delay loops, the frame-buffer clear and everything else.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "BenchmarkRegistry.h"
#include "LoadedDriver.h"
#include "ModeSetCostModel.h"
#include "Tx410Identity.h"
#include "Tx410Registers.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr UINT32 MODE_COUNT = 4;
constexpr UINT64 CLEAR_WORDS = tx410::TX410_FRAME_BUFFER_SIZE / 4;  // the clear of BAR 0, in 32-bit words

// Sets a mode other than Mode, so that the next SetMode(Mode) does the whole sequence, and
// brings the vertical-sync signal to the start of a frame, so that every measured mode set
// meets the chip in the same state.
void PrepareModeChange(LoadedDriver &Driver, UINT32 Mode) {
  Driver.SetMode((Mode + 1) % MODE_COUNT);
  Driver.Device().SetVsyncReadsPerFrame(Driver.Device().VsyncReadsPerFrame());
}

// Sees every record of one instrumented mode set: counts what reached the chip and gives
// each stretch of time between two records to what the earlier record started.
class ModeSetObserver {
 public:
  enum class Stretch { Other, Delay, Clear };

  void Begin() {
    Last_ = Clock::now();
    LastStretch_ = Stretch::Other;
  }
  void End() { Close(Clock::now()); }

  static void OnRecord(VOID *Context, const tx410::Tx410TraceRecord &Record) {
    static_cast<ModeSetObserver *>(Context)->Note(Record);
  }

  ChipCost Seen;
  UINT64 Records = 0;
  double DelaySeconds = 0;
  double ClearSeconds = 0;
  double OtherSeconds = 0;

 private:
  void Note(const tx410::Tx410TraceRecord &Record) {
    Records++;
    Close(Clock::now());
    LastStretch_ = Stretch::Other;
    if (Record.Kind == tx410::TraceKind::Delay) {
      Seen.DelayUnits += Record.Count;
      LastStretch_ = Stretch::Delay;  // noted as the loop begins
      return;
    }
    if (Record.Bar == tx410::TX410_FRAME_BUFFER_BAR) {
      if (Record.Kind == tx410::TraceKind::Write && Record.Count == CLEAR_WORDS) {
        LastStretch_ = Stretch::Clear;  // a write is noted before it happens
      }
      return;
    }
    if (Record.Kind == tx410::TraceKind::Read) {
      Seen.Bar1Reads++;
      return;
    }
    Seen.Bar1Writes++;
    if (Record.Offset == tx410::HDMI_PORT::Offset) {
      const UINT32 Word = (UINT32)Record.Value;
      Seen.HdmiWrites += tx410::HDMI_PORT::WriteStrobe::Get(Word);
      Seen.HdmiReads += tx410::HDMI_PORT::ReadStrobe::Get(Word);
    }
  }
  void Close(Clock::time_point Now) {
    const double Seconds = std::chrono::duration<double>(Now - Last_).count();
    Last_ = Now;
    switch (LastStretch_) {
      case Stretch::Delay:
        DelaySeconds += Seconds;
        break;
      case Stretch::Clear:
        ClearSeconds += Seconds;
        break;
      case Stretch::Other:
        OtherSeconds += Seconds;
        break;
    }
  }

  Clock::time_point Last_;
  Stretch LastStretch_ = Stretch::Other;
};

// The firmware's pool calls, timed on their way through the boot-services table: in the
// simulation every new block is also filled with a pattern, which a mode set's frame-sized
// scratch buffer makes visible.
struct PoolTimer {
  static double Seconds;
  static decltype(EFI_BOOT_SERVICES::AllocatePool) Allocate;
  static decltype(EFI_BOOT_SERVICES::FreePool) Free;

  static EFI_STATUS EFIAPI TimedAllocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
    const Clock::time_point Start = Clock::now();
    const EFI_STATUS Status = Allocate(Type, Size, Buffer);
    Seconds += std::chrono::duration<double>(Clock::now() - Start).count();
    return Status;
  }
  static EFI_STATUS EFIAPI TimedFree(VOID *Buffer) {
    const Clock::time_point Start = Clock::now();
    const EFI_STATUS Status = Free(Buffer);
    Seconds += std::chrono::duration<double>(Clock::now() - Start).count();
    return Status;
  }

  explicit PoolTimer(EFI_BOOT_SERVICES *Services) : Services_(Services) {
    Seconds = 0;
    Allocate = Services->AllocatePool;
    Free = Services->FreePool;
    Services->AllocatePool = TimedAllocate;
    Services->FreePool = TimedFree;
  }
  ~PoolTimer() {
    Services_->AllocatePool = Allocate;
    Services_->FreePool = Free;
  }

 private:
  EFI_BOOT_SERVICES *Services_;
};
double PoolTimer::Seconds;
decltype(EFI_BOOT_SERVICES::AllocatePool) PoolTimer::Allocate;
decltype(EFI_BOOT_SERVICES::FreePool) PoolTimer::Free;

// What the observer itself adds to each record: one clock read.
double ClockReadSeconds() {
  constexpr int READS = 100000;
  const Clock::time_point Start = Clock::now();
  Clock::time_point Last = Start;
  for (int I = 0; I < READS; I++) {
    Last = Clock::now();
  }
  return std::chrono::duration<double>(Last - Start).count() / READS;
}

void RunModeSet(benchmark::State &State, UINT32 Mode) {
  LoadedDriver Driver;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = Driver.Gop();
  for (auto _ : State) {
    State.PauseTiming();
    PrepareModeChange(Driver, Mode);
    Driver.TrimCallLog();
    State.ResumeTiming();
    if (Gop->SetMode(Gop, Mode) != EFI_SUCCESS) {
      State.SkipWithError("SetMode failed");
      return;
    }
  }

  // One more, observed record by record.
  PrepareModeChange(Driver, Mode);
  const VsyncSignalShape Signal = {Driver.Device().VsyncReadsPerFrame(), 0};
  ModeSetObserver Observer;
  Driver.Device().SetTraceBuffer(nullptr, 0, tx410::TraceOverflow::StopWhenFull);
  Driver.Device().SetTraceSink(&ModeSetObserver::OnRecord, &Observer);
  Driver.Device().EnableTrace(true);
  EFI_STATUS Status;
  double PoolSeconds;
  {
    PoolTimer Pool(Driver.Firmware().BootServices());
    Observer.Begin();
    Status = Gop->SetMode(Gop, Mode);
    Observer.End();
    PoolSeconds = PoolTimer::Seconds;
  }
  Driver.Device().EnableTrace(false);
  if (Status != EFI_SUCCESS) {
    State.SkipWithError("SetMode failed");
    return;
  }

  const ChipCost Needed = ModeChangeCost(Signal);
  const ChipCost &Seen = Observer.Seen;
  auto &C = State.counters;
  C["bar1"] = (double)Seen.Bar1Accesses();
  C["bar1_needed"] = (double)Needed.Bar1Accesses();
  C["hdmi"] = (double)Seen.HdmiAccesses();
  C["hdmi_needed"] = (double)Needed.HdmiAccesses();
  C["delay_units"] = (double)Seen.DelayUnits;
  C["delay_units_needed"] = (double)Needed.DelayUnits;
  C["delay_ms"] = Observer.DelaySeconds * 1e3;
  C["clear_ms"] = Observer.ClearSeconds * 1e3;
  // Pool calls and the observer's own clock reads fall inside the "other" stretches.
  const double ObserverSeconds = (double)Observer.Records * ClockReadSeconds();
  const double Other = Observer.OtherSeconds - PoolSeconds - ObserverSeconds;
  C["pool_ms"] = PoolSeconds * 1e3;
  C["observer_ms"] = ObserverSeconds * 1e3;
  C["other_ms"] = Other * 1e3;
  const double Total = Observer.DelaySeconds + Observer.ClearSeconds + Other + PoolSeconds;
  C["other_pct"] = Total > 0 ? 100.0 * Other / Total : 0;
  C["other_and_pool_pct"] = Total > 0 ? 100.0 * (Other + PoolSeconds) / Total : 0;
}

}  // namespace

void RegisterModeSetBenchmarks() {
  for (UINT32 Mode = 0; Mode < MODE_COUNT; Mode++) {
    benchmark::RegisterBenchmark(("SetMode/" + std::to_string(Mode)).c_str(), [Mode](
                                                                                  benchmark::State &State) {
      RunModeSet(State, Mode);
    })->Unit(benchmark::kMillisecond);
  }
}

}  // namespace bench
