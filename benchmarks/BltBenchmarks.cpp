// Blt in the largest mode against the plain memset/memcpy of the same bytes, and how a Blt's
// cost grows with its rectangle. The ratios and the fitted overheads are printed by
// ResultsReporter at the end of the run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchmarkRegistry.h"
#include "LoadedDriver.h"

namespace bench {

namespace {

// Black, the colour consoles clear with: its bytes are what a memset writes. A colour whose
// bytes differ has no memset of the same bytes; memset stays its nearest limit.
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL BLACK = {0x00, 0x00, 0x00, 0x00};
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL COLOUR = {0x40, 0x30, 0x20, 0x00};

struct BltRectangle {
  UINTN SourceX, SourceY;
  UINTN DestinationX, DestinationY;
  UINTN Width, Height;
};

struct BltOperation {
  const char *Name;
  EFI_GRAPHICS_OUTPUT_BLT_OPERATION Gop;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL FillPixel;
  bool InGrowthTable;
};
constexpr BltOperation OPERATIONS[] = {
    {"Fill", EfiBltVideoFill, BLACK, true},
    {"FillColour", EfiBltVideoFill, COLOUR, false},
    {"Read", EfiBltVideoToBltBuffer, BLACK, true},
    {"Write", EfiBltBufferToVideo, BLACK, true},
    {"VideoToVideo", EfiBltVideoToVideo, BLACK, true},
};

// The driver in the largest mode, a Blt buffer of a whole screen, a scratch frame for the
// reference copy of video-to-video, and both frames holding a pattern.
struct Screen {
  LoadedDriver Driver;
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> BltBuffer;
  std::vector<UINT8> Scratch;

  Screen() : BltBuffer(SCREEN_WIDTH * SCREEN_HEIGHT), Scratch(SCREEN_PITCH_BYTES * SCREEN_HEIGHT) {
    Driver.SetMode(LARGEST_MODE);
    for (UINTN I = 0; I < BltBuffer.size(); I++) {
      BltBuffer[I] = {(UINT8)I, (UINT8)(I >> 8), (UINT8)(I >> 16), 0};
    }
    std::memcpy(Driver.FrameBuffer(), BltBuffer.data(), Scratch.size());
  }

  UINT8 *Video(UINTN X, UINTN Y) { return Driver.FrameBuffer() + Y * SCREEN_PITCH_BYTES + X * PIXEL_BYTES; }
  UINT8 *Buffer(UINTN X, UINTN Y, UINTN Width) {
    return reinterpret_cast<UINT8 *>(BltBuffer.data()) + (Y * Width + X) * PIXEL_BYTES;
  }
};

EFI_STATUS DriverBlt(Screen &S, const BltOperation &Operation, const BltRectangle &R) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Fill = Operation.FillPixel;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Buffer = Operation.Gop == EfiBltVideoFill ? &Fill : S.BltBuffer.data();
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = S.Driver.Gop();
  return Gop->Blt(Gop, Buffer, Operation.Gop, R.SourceX, R.SourceY, R.DestinationX, R.DestinationY, R.Width,
                  R.Height, 0);
}

// The same bytes moved with the C library: one call for a run of whole lines, one per line
// otherwise; video-to-video goes through a packed scratch copy and back, as Blt's does.
void LimitBlt(Screen &S, const BltOperation &Operation, const BltRectangle &R) {
  const bool WholeLines = R.Width == SCREEN_WIDTH;
  const UINTN Lines = WholeLines ? 1 : R.Height;
  const UINTN Bytes = (WholeLines ? R.Width * R.Height : R.Width) * PIXEL_BYTES;
  const UINTN LineStep = R.Width * PIXEL_BYTES;
  for (UINTN K = 0; K < Lines; K++) {
    switch (Operation.Gop) {
      case EfiBltVideoFill:
        std::memset(S.Video(R.DestinationX, R.DestinationY + K), Operation.FillPixel.Blue, Bytes);
        break;
      case EfiBltVideoToBltBuffer:
        std::memcpy(S.Buffer(0, K, R.Width), S.Video(R.SourceX, R.SourceY + K), Bytes);
        break;
      case EfiBltBufferToVideo:
        std::memcpy(S.Video(R.DestinationX, R.DestinationY + K), S.Buffer(0, K, R.Width), Bytes);
        break;
      default:
        std::memcpy(S.Scratch.data() + K * LineStep, S.Video(R.SourceX, R.SourceY + K), Bytes);
        break;
    }
  }
  if (Operation.Gop == EfiBltVideoToVideo) {
    for (UINTN K = 0; K < Lines; K++) {
      std::memcpy(S.Video(R.DestinationX, R.DestinationY + K), S.Scratch.data() + K * LineStep, Bytes);
    }
  }
  benchmark::ClobberMemory();
}

void CountPixels(benchmark::State &State, const BltRectangle &R, UINT64 CallsPerIteration) {
  const double Pixels = (double)(R.Width * R.Height * CallsPerIteration);
  State.counters["pixels"] = benchmark::Counter(Pixels, benchmark::Counter::kIsIterationInvariantRate);
  State.counters["pixels_per_call"] = (double)(R.Width * R.Height);
  State.SetBytesProcessed((int64_t)State.iterations() * (int64_t)(Pixels * PIXEL_BYTES));
}

// Blt alone, for the growth table.
void RunDriverBlt(benchmark::State &State, const BltOperation &Operation, const BltRectangle &R) {
  Screen S;
  UINT64 Calls = 0;
  for (auto _ : State) {
    if (DriverBlt(S, Operation, R) != EFI_SUCCESS) {
      State.SkipWithError("Blt refused the rectangle");
      break;
    }
    if (++Calls % 4096 == 0) {
      S.Driver.TrimCallLog();
    }
  }
  CountPixels(State, R, 1);
}

using Clock = std::chrono::steady_clock;

// Subject and limit take turns within every iteration, in alternating order, so that both
// meet the same machine: the ratio survives a noisy neighbour. The benchmark's time is the
// subject's; the limit's goes into counters. Small rectangles run in batches so that the
// clock reads stay out of the figure.
template <typename Subject>
void RunAgainstLimit(benchmark::State &State, Screen &S, const BltOperation &Operation, const BltRectangle &R,
                     Subject Run) {
  const UINT64 Batch = R.Width * R.Height >= 4096 ? 1 : 256;
  double SubjectSeconds = 0;
  double LimitSeconds = 0;
  bool LimitFirst = false;
  for (auto _ : State) {
    double Turn[2];
    for (int Half = 0; Half < 2; Half++) {
      const bool Limit = (Half == 0) == LimitFirst;
      const Clock::time_point Start = Clock::now();
      for (UINT64 I = 0; I < Batch; I++) {
        if (Limit) {
          LimitBlt(S, Operation, R);
        } else if (!Run()) {
          State.SkipWithError("Blt refused the rectangle");
          return;
        }
      }
      Turn[Limit] = std::chrono::duration<double>(Clock::now() - Start).count();
    }
    LimitFirst = !LimitFirst;
    SubjectSeconds += Turn[0];
    LimitSeconds += Turn[1];
    State.SetIterationTime(Turn[0]);
    S.Driver.TrimCallLog();
  }
  CountPixels(State, R, Batch);
  const double Pixels = (double)(R.Width * R.Height * Batch) * (double)State.iterations();
  State.counters["limit_pixels_per_s"] = LimitSeconds > 0 ? Pixels / LimitSeconds : 0;
  State.counters["ratio"] = SubjectSeconds > 0 ? LimitSeconds / SubjectSeconds : 0;
}

void RunBltAgainstLimit(benchmark::State &State, const BltOperation &Operation, const BltRectangle &R) {
  Screen S;
  RunAgainstLimit(State, S, Operation, R, [&] { return DriverBlt(S, Operation, R) == EFI_SUCCESS; });
}

// The least one line's fill can cost behind an EFIAPI call from host code: the callee must
// keep the registers the host's convention lets memset clobber, and it saves them while the
// previous line's stores are still draining. No PCI I/O that takes one call per line can fill
// faster than this.
__attribute__((noinline)) EFI_STATUS EFIAPI FillLineOnly(UINT8 *Line, UINTN Bytes, UINT8 Value) {
  std::memset(Line, Value, Bytes);
  return EFI_SUCCESS;
}
EFI_STATUS(EFIAPI *volatile gFillLine)(UINT8 *, UINTN, UINT8) = FillLineOnly;

void RunFillCallBound(benchmark::State &State, const BltOperation &Operation, const BltRectangle &R) {
  Screen S;
  RunAgainstLimit(State, S, Operation, R, [&] {
    auto Fill = gFillLine;
    for (UINTN K = 0; K < R.Height; K++) {
      Fill(S.Video(R.DestinationX, R.DestinationY + K), R.Width * PIXEL_BYTES, Operation.FillPixel.Blue);
    }
    return true;
  });
}

// Where the two rectangles of each comparison lie: the whole screen onto itself, and one
// 8 x 16 text cell (moved one cell to the right for video-to-video).
struct ComparisonCase {
  const char *Name;
  BltRectangle Rectangle;
};
constexpr ComparisonCase COMPARISONS[] = {
    {"1280x1024", {0, 0, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT}},
    {"Glyph8x16", {640, 512, 648, 512, 8, 16}},
};

// Video-side placement of a growth rectangle: the top-left corner, the buffer side packed.
BltRectangle GrowthRectangle(UINTN Width, UINTN Height) {
  return {0, 0, 0, 0, Width, Height};
}

}  // namespace

void RegisterBltBenchmarks() {
  for (const ComparisonCase &Case : COMPARISONS) {
    for (const BltOperation &Operation : OPERATIONS) {
      const std::string Suffix = std::string(Operation.Name) + "/" + Case.Name;
      const BltRectangle R = Case.Rectangle;
      const BltOperation *Op = &Operation;
      benchmark::RegisterBenchmark(("Blt/" + Suffix).c_str(), [Op, R](benchmark::State &State) {
        RunBltAgainstLimit(State, *Op, R);
      })->UseManualTime();
    }
  }
  {
    const BltOperation *Fill = &OPERATIONS[0];
    const BltRectangle R = COMPARISONS[0].Rectangle;
    benchmark::RegisterBenchmark("CallBound/Fill/1280x1024", [Fill, R](benchmark::State &State) {
      RunFillCallBound(State, *Fill, R);
    })->UseManualTime();
  }
  for (const BltOperation &Operation : OPERATIONS) {
    if (!Operation.InGrowthTable) {
      continue;
    }
    const BltOperation *Op = &Operation;
    benchmark::RegisterBenchmark(
        (std::string("Growth/") + Operation.Name).c_str(),
        [Op](benchmark::State &State) {
          RunDriverBlt(State, *Op, GrowthRectangle((UINTN)State.range(0), (UINTN)State.range(1)));
        })
        ->ArgNames({"W", "H"})
        ->ArgsProduct({GROWTH_WIDTHS, GROWTH_HEIGHTS});
  }
}

}  // namespace bench
