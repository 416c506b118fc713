// Blt in the largest mode against the plain memset/memcpy of the same bytes, and how a Blt's
// cost grows with its rectangle. The ratios and the fitted overheads are printed by
// ResultsReporter at the end of the run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchmarkRegistry.h"
#include "LoadedDriver.h"

namespace bench {

namespace {

// A console colour whose bytes differ, so the fill cannot turn into a byte fill.
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL FILL_PIXEL = {0x40, 0x30, 0x20, 0x00};
constexpr int FILL_BYTE = 0x40;

struct BltRectangle {
  UINTN SourceX, SourceY;
  UINTN DestinationX, DestinationY;
  UINTN Width, Height;
};

struct BltOperation {
  const char *Name;
  EFI_GRAPHICS_OUTPUT_BLT_OPERATION Gop;
};
constexpr BltOperation OPERATIONS[] = {
    {"Fill", EfiBltVideoFill},
    {"Read", EfiBltVideoToBltBuffer},
    {"Write", EfiBltBufferToVideo},
    {"VideoToVideo", EfiBltVideoToVideo},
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
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Fill = FILL_PIXEL;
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
        std::memset(S.Video(R.DestinationX, R.DestinationY + K), FILL_BYTE, Bytes);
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

void CountPixels(benchmark::State &State, const BltRectangle &R) {
  const double Pixels = (double)(R.Width * R.Height);
  State.counters["pixels"] = benchmark::Counter(Pixels, benchmark::Counter::kIsIterationInvariantRate);
  State.counters["pixels_per_call"] = Pixels;
  State.SetBytesProcessed((int64_t)State.iterations() * (int64_t)(R.Width * R.Height * PIXEL_BYTES));
}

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
  CountPixels(State, R);
}

void RunLimitBlt(benchmark::State &State, const BltOperation &Operation, const BltRectangle &R) {
  Screen S;
  for (auto _ : State) {
    LimitBlt(S, Operation, R);
  }
  CountPixels(State, R);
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
      benchmark::RegisterBenchmark(("Blt/" + Suffix).c_str(),
                                   [Op, R](benchmark::State &State) { RunDriverBlt(State, *Op, R); });
      benchmark::RegisterBenchmark(("Limit/" + Suffix).c_str(),
                                   [Op, R](benchmark::State &State) { RunLimitBlt(State, *Op, R); });
    }
  }
  for (const BltOperation &Operation : OPERATIONS) {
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
