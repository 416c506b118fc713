// Drives the GOP interface of a started TX410 with sequences of QueryMode, SetMode and Blt
// decoded from the input, the way a careless but contract-abiding caller would: arguments are
// arbitrary, and every BltBuffer holds exactly what the arguments make the driver touch.
// AddressSanitizer then sees any access beyond it. Each call is checked against a model of
// what it must return and do: its status, the frame buffer afterwards, the mode record, the
// pool held and the task priority level. Any PCI I/O access outside a BAR, any halt and any
// mismatch aborts the run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "DriverEnvironment.h"
#include "FuzzInput.h"

namespace {

// The published modes: MaxMode of them, each a row of the driver's mode table. Their widths
// are whole multiples of 16 pixels, so each line is as long as the mode is wide.
const TAV410_VIDEO_MODE *const kModes = mTav410VideoModes;
constexpr bool WidthsAreLinePitches() {
  for (const TAV410_VIDEO_MODE &Mode : mTav410VideoModes) {
    if (Mode.HorizontalResolution % 16 != 0) return false;
  }
  return true;
}
static_assert(WidthsAreLinePitches(), "every line is as long as its mode is wide");
constexpr UINTN kPixelBytes = 4;
// Larger BltBuffers than this are not worth the time; such calls are left out.
constexpr UINTN kMaxBltBufferBytes = 24u << 20;

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "gop fuzzer: %s\n", What);
  std::abort();
}

#define CHECK(Condition)                                              \
  do {                                                                \
    if (!(Condition)) Fail(#Condition " (line " TOSTR(__LINE__) ")"); \
  } while (0)
#define TOSTR2(X) #X
#define TOSTR(X) TOSTR2(X)

// Set while a video-to-video copy whose source reaches past BAR 0 runs.
bool gRefusedReadsAllowed = false;

void OnOutOfRange(VOID *, tx410::PciIoOperation Operation, UINT8 Bar, UINT64 Offset,
                  EFI_PCI_IO_PROTOCOL_WIDTH, UINTN Count) {
  if (gRefusedReadsAllowed && Operation == tx410::PciIoOperation::MemRead &&
      Bar == tx410::TX410_FRAME_BUFFER_BAR) {
    return;
  }
  std::fprintf(stderr, "gop fuzzer: %s outside BAR %u: offset 0x%llx count %llu\n",
               tx410::PciIoOperationName(Operation), Bar, (unsigned long long)Offset,
               (unsigned long long)Count);
  std::abort();
}

// Start..Start+Length lies inside 0..Limit, computed without overflow.
bool Fits(UINTN Start, UINTN Length, UINTN Limit) {
  return Length <= Limit && Start <= Limit - Length;
}

// A + B, or the largest UINTN when the sum does not fit.
UINTN SaturatingAdd(UINTN A, UINTN B) {
  UINTN Sum;
  return __builtin_add_overflow(A, B, &Sum) ? ~(UINTN)0 : Sum;
}

// A * B + C, or false when it does not fit in UINTN.
bool MulAdd(UINTN A, UINTN B, UINTN C, UINTN *Result) {
  UINTN Product;
  return !__builtin_mul_overflow(A, B, &Product) && !__builtin_add_overflow(Product, C, Result);
}

// The whole driver, loaded into one simulated firmware and started on one controller for the
// life of the process (a fresh start per input would cost a full mode set each time).
class Harness {
 public:
  Harness() : Firmware_(Environment_.Firmware()), Controller_(&Environment_.AddController()) {
    CHECK(Environment_.EntryStatus() == EFI_SUCCESS);
    CHECK(Environment_.Start(*Controller_) == EFI_SUCCESS);
    Gop_ = Environment_.GraphicsOutputOf(*Controller_);
    CHECK(Gop_ != NULL);
    ModeCount_ = Gop_->Mode->MaxMode;
    CHECK(ModeCount_ == TAV410_MODE_COUNT);
    Controller_->PciIoModel().SetOutOfRangeHook(OnOutOfRange, NULL);
    BlocksWithScratch_ = Firmware_.OutstandingPoolBlocks();
    HoldsScratch_ = true;
  }

  void Run(FuzzInput &Input) {
    BeginInput();
    for (unsigned Step = 0; Step < 64 && !Input.Empty(); Step++) {
      switch (Input.Byte() % 8) {
        case 0:
          QueryMode(Input);
          break;
        case 1:
          SetMode(Input);
          break;
        case 2:
          ArmPoolFailure();
          break;
        case 3:
          ArmFrameBufferFailure(Input);
          break;
        case 4:
          ToggleCallerTpl();
          break;
        default:
          Blt(Input);
          break;
      }
      CheckInvariants();
    }
    EndInput();
  }

 private:
  // Every input starts in mode 0 with a scratch buffer, at the application level, with
  // nothing armed: the same input always does the same thing.
  void BeginInput() {
    if (Gop_->Mode->Mode != 0 || !HoldsScratch_) {
      // From the no-scratch state a SetMode of the current mode would keep it so; go
      // through another mode.
      if (Gop_->Mode->Mode == 0) CHECK(Gop_->SetMode(Gop_, 1) == EFI_SUCCESS);
      CHECK(Gop_->SetMode(Gop_, 0) == EFI_SUCCESS);
      HoldsScratch_ = true;
    }
    CHECK(Firmware_.OutstandingPoolBlocks() == BlocksWithScratch_);
    CallerTpl_ = TPL_APPLICATION;
  }

  void EndInput() {
    Firmware_.FailPoolAllocation(0);
    PoolFailureArmed_ = false;
    Controller_->PciIoModel().CancelFailures();
    if (CallerTpl_ != TPL_APPLICATION) ToggleCallerTpl();
    CHECK(Firmware_.CurrentTpl() == TPL_APPLICATION);
  }

  // Calls run at the caller's level, which the harness raises to TPL_CALLBACK at times: the
  // driver must hand back exactly the level it was called at.
  void ToggleCallerTpl() {
    EFI_BOOT_SERVICES *Bs = Firmware_.BootServices();
    if (CallerTpl_ == TPL_APPLICATION) {
      CHECK(Bs->RaiseTPL(TPL_CALLBACK) == TPL_APPLICATION);
      CallerTpl_ = TPL_CALLBACK;
    } else {
      Bs->RestoreTPL(TPL_APPLICATION);
      CallerTpl_ = TPL_APPLICATION;
    }
  }

  void ArmPoolFailure() {
    Firmware_.FailPoolAllocation(1);
    PoolFailureArmed_ = true;
  }

  // One frame-buffer access fails; the driver does not examine it and must not care.
  void ArmFrameBufferFailure(FuzzInput &Input) {
    auto Operation = (Input.Byte() & 1) ? tx410::PciIoOperation::MemRead : tx410::PciIoOperation::MemWrite;
    Controller_->PciIoModel().FailOperation(Operation, EFI_DEVICE_ERROR, tx410::TX410_FRAME_BUFFER_BAR,
                                            Input.Byte() % 4, 1);
  }

  UINT32 DecodeModeNumber(FuzzInput &Input) {
    switch (Input.Byte() % 4) {
      case 0:
        return Input.Byte() % ModeCount_;
      case 1:
        return ModeCount_ + Input.Byte() % 4;
      case 2:
        return 0xFFFF;
      default:
        return Input.U32();
    }
  }

  void QueryMode(FuzzInput &Input) {
    UINT32 ModeNumber = DecodeModeNumber(Input);
    UINT8 Flags = Input.Byte();
    UINTN SizeOfInfo = 0xA5A5;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *)(UINTN)1;
    bool PassSize = !(Flags & 1), PassInfo = !(Flags & 2);
    bool PoolFails = TakePoolFailure();
    size_t BlocksBefore = Firmware_.OutstandingPoolBlocks();

    EFI_STATUS Status =
        Gop_->QueryMode(Gop_, ModeNumber, PassSize ? &SizeOfInfo : NULL, PassInfo ? &Info : NULL);
    if (!PassSize || !PassInfo || ModeNumber >= ModeCount_) {
      CHECK(Status == EFI_INVALID_PARAMETER);
      CHECK(Firmware_.OutstandingPoolBlocks() == BlocksBefore);
      if (PoolFails) Firmware_.FailPoolAllocation(0);
      return;
    }
    if (PoolFails) {
      CHECK(Status == EFI_OUT_OF_RESOURCES);
      CHECK(Info == NULL);
      CHECK(SizeOfInfo == 0xA5A5);
      return;
    }
    CHECK(Status == EFI_SUCCESS);
    CHECK(SizeOfInfo == sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
    CHECK(Info->Version == 0);
    CHECK(Info->HorizontalResolution == kModes[ModeNumber].HorizontalResolution);
    CHECK(Info->VerticalResolution == kModes[ModeNumber].VerticalResolution);
    CHECK(Info->PixelFormat == PixelBlueGreenRedReserved8BitPerColor);
    CHECK(Info->PixelsPerScanLine == kModes[ModeNumber].HorizontalResolution);
    CHECK(Firmware_.BootServices()->FreePool(Info) == EFI_SUCCESS);
  }

  void SetMode(FuzzInput &Input) {
    UINT32 ModeNumber = DecodeModeNumber(Input);
    UINT32 Previous = Gop_->Mode->Mode;
    bool PoolFails = TakePoolFailure();
    EFI_STATUS Status = Gop_->SetMode(Gop_, ModeNumber);
    if (ModeNumber >= ModeCount_) {
      CHECK(Status == EFI_UNSUPPORTED);
      CHECK(Gop_->Mode->Mode == Previous);
    } else if (ModeNumber == Previous) {
      CHECK(Status == EFI_SUCCESS);
    } else if (PoolFails) {
      CHECK(Status == EFI_OUT_OF_RESOURCES);
      CHECK(Gop_->Mode->Mode == Previous);
      HoldsScratch_ = false;
    } else {
      CHECK(Status == EFI_SUCCESS);
      CHECK(Gop_->Mode->Mode == ModeNumber);
      HoldsScratch_ = true;
    }
    if (PoolFails && Status != EFI_OUT_OF_RESOURCES) Firmware_.FailPoolAllocation(0);
    const TAV410_VIDEO_MODE &Mode = kModes[Gop_->Mode->Mode];
    CHECK(Gop_->Mode->MaxMode == ModeCount_);
    CHECK(Gop_->Mode->Info->HorizontalResolution == Mode.HorizontalResolution);
    CHECK(Gop_->Mode->Info->VerticalResolution == Mode.VerticalResolution);
    CHECK(Gop_->Mode->Info->PixelsPerScanLine == Mode.HorizontalResolution);
    CHECK(Gop_->Mode->FrameBufferSize ==
          (UINTN)Mode.HorizontalResolution * Mode.VerticalResolution * kPixelBytes);
    CHECK(Gop_->Mode->FrameBufferBase == Controller_->Device().BarAddress(tx410::TX410_FRAME_BUFFER_BAR));
  }

  // A coordinate or size: mostly near the edges of the screen, sometimes anywhere in UINTN.
  static UINTN DecodeExtent(FuzzInput &Input, UINTN Dimension) {
    UINT8 Kind = Input.Byte();
    switch (Kind % 8) {
      case 0:
        return Kind >> 3;
      case 1:
        return Input.Byte();
      case 2:
        return Input.U16() % (Dimension + 2);
      case 3:
        return Dimension - (Kind >> 3) % 4;
      case 4:
        return Dimension + 1;
      case 5:
        return ~(UINTN)0 - (Kind >> 3);
      case 6:
        return ((UINTN)1 << (32 + (Kind >> 3) % 32)) - (Input.Byte() % 4);
      default:
        return Input.U64();
    }
  }

  void Blt(FuzzInput &Input) {
    const UINTN H = kModes[Gop_->Mode->Mode].HorizontalResolution,
                V = kModes[Gop_->Mode->Mode].VerticalResolution;
    const UINT8 OperationByte = Input.Byte();
    const UINT32 Operation = OperationByte < 0xF0 ? OperationByte % 4 : Input.U32();
    // Now and then a caller forgets the buffer.
    const bool NullBuffer = OperationByte >= 0xE0 && OperationByte < 0xF0 && Operation != EfiBltVideoToVideo;
    UINTN SourceX = DecodeExtent(Input, H), SourceY = DecodeExtent(Input, V);
    UINTN DestinationX = DecodeExtent(Input, H), DestinationY = DecodeExtent(Input, V);
    UINTN Width = DecodeExtent(Input, H), Height = DecodeExtent(Input, V);
    UINTN Delta;
    switch (Input.Byte() % 4) {
      case 0:
        Delta = 0;
        break;
      case 1:
        Delta = Width * kPixelBytes;
        break;
      case 2:
        Delta = (Width + Input.Byte()) * kPixelBytes;
        break;
      default:
        Delta = (UINTN)Input.U16() * kPixelBytes;
        break;
    }
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL Fill = {Input.Byte(), Input.Byte(), Input.Byte(), Input.Byte()};

    // Which rectangle must fit the visible frame, and whether the call is one the driver must
    // carry out.
    const bool ReadsScreen = Operation == EfiBltVideoToBltBuffer;
    const UINTN ScreenX = ReadsScreen ? SourceX : DestinationX,
                ScreenY = ReadsScreen ? SourceY : DestinationY;
    const bool Valid = Operation < EfiGraphicsOutputBltOperationMax && Width != 0 && Height != 0 &&
                       Fits(ScreenY, Height, V) && Fits(ScreenX, Width, H);

    if (NullBuffer) {
      const UINT8 *Frame = Controller_->FrameBuffer();
      std::vector<UINT8> Before(Frame, Frame + H * V * kPixelBytes);
      CHECK(CallBlt(NULL, Operation, SourceX, SourceY, DestinationX, DestinationY, Width, Height, Delta) ==
            EFI_INVALID_PARAMETER);
      CHECK(std::memcmp(Before.data(), Frame, Before.size()) == 0);
      return;
    }

    // The BltBuffer the contract asks for: Height rows of Delta bytes (Width pixels when
    // Delta is 0), from the buffer-side origin on.
    const UINTN EffectiveDelta = Delta == 0 ? Width * kPixelBytes : Delta;
    const bool UsesBuffer = Operation == EfiBltVideoToBltBuffer || Operation == EfiBltBufferToVideo;
    const UINTN BufferX = Operation == EfiBltVideoToBltBuffer ? DestinationX : SourceX;
    const UINTN BufferY = Operation == EfiBltVideoToBltBuffer ? DestinationY : SourceY;
    UINTN BufferBytes = kPixelBytes;
    if (Valid && UsesBuffer) {
      UINTN RowEnd;
      if (!MulAdd(SaturatingAdd(BufferX, Width), kPixelBytes, 0, &RowEnd) ||
          !MulAdd(SaturatingAdd(BufferY, Height - 1), EffectiveDelta, RowEnd, &BufferBytes) ||
          BufferBytes > kMaxBltBufferBytes) {
        return;  // no caller can hand over such a buffer
      }
    }
    // The video-to-video source is held to no frame: only its offsets must not wrap. Lines
    // that lie beyond BAR 0 are refused by PCI I/O, and the copy then moves whatever the
    // scratch buffer held; those are the only accesses outside a BAR a caller can ask for.
    bool SourceLeavesBar = false;
    if (Valid && Operation == EfiBltVideoToVideo) {
      UINTN Last;
      if (!MulAdd(SaturatingAdd(SourceY, Height - 1), H, SaturatingAdd(SourceX, Width), &Last) ||
          !MulAdd(Last, kPixelBytes, 0, &Last)) {
        CHECK(CallBlt(NULL, Operation, SourceX, SourceY, DestinationX, DestinationY, Width, Height, Delta) ==
              EFI_INVALID_PARAMETER);
        return;
      }
      SourceLeavesBar = Last > Controller_->Device().FrameBufferSize();
    }
    // Without a scratch buffer (after a failed SetMode) the copy takes one first.
    if (Valid && Operation == EfiBltVideoToVideo && !HoldsScratch_ && TakePoolFailure()) {
      CHECK(CallBlt(NULL, Operation, SourceX, SourceY, DestinationX, DestinationY, Width, Height, Delta) ==
            EFI_OUT_OF_RESOURCES);
      return;
    }

    std::vector<UINT8> Buffer(BufferBytes);
    for (UINTN Index = 0; Index < BufferBytes; Index++) Buffer[Index] = (UINT8)(Index * 7 + 3);
    if (Operation == EfiBltVideoFill) std::memcpy(Buffer.data(), &Fill, sizeof(Fill));
    // The exact size on the heap, so that AddressSanitizer catches one byte beyond.
    std::unique_ptr<UINT8[]> Exact(new UINT8[BufferBytes]);
    std::memcpy(Exact.get(), Buffer.data(), BufferBytes);

    const UINTN FrameBytes = H * V * kPixelBytes;
    UINT8 *Frame = Controller_->FrameBuffer();
    std::vector<UINT8> Before(Frame, Frame + FrameBytes);
    std::vector<UINT8> SourceRows;
    if (Valid && Operation == EfiBltVideoToVideo && !SourceLeavesBar) {
      for (UINTN Row = 0; Row < Height; Row++) {
        const UINT8 *Line = Frame + ((SourceY + Row) * H + SourceX) * kPixelBytes;
        SourceRows.insert(SourceRows.end(), Line, Line + Width * kPixelBytes);
      }
    }

    const UINT64 InjectedBefore = Controller_->PciIoModel().InjectedFailureCount();
    gRefusedReadsAllowed = SourceLeavesBar;
    EFI_STATUS Status = CallBlt((EFI_GRAPHICS_OUTPUT_BLT_PIXEL *)Exact.get(), Operation, SourceX, SourceY,
                                DestinationX, DestinationY, Width, Height, Delta);
    gRefusedReadsAllowed = false;
    if (!Valid) {
      CHECK(Status == EFI_INVALID_PARAMETER);
      CHECK(std::memcmp(Before.data(), Frame, FrameBytes) == 0);
      CHECK(std::memcmp(Buffer.data(), Exact.get(), BufferBytes) == 0);
      return;
    }
    CHECK(Status == EFI_SUCCESS);
    if (Operation == EfiBltVideoToVideo) HoldsScratch_ = true;
    // A line whose access failed holds anything; check the contents of clean calls only.
    if (Controller_->PciIoModel().InjectedFailureCount() != InjectedBefore || SourceLeavesBar) return;
    CheckBltResult(Operation, Buffer, Exact.get(), Before, SourceRows, SourceX, SourceY, DestinationX,
                   DestinationY, Width, Height, EffectiveDelta, H, V);
  }

  // The frame and buffer after a clean Blt: the rectangle holds what was moved there, and
  // nothing outside it changed.
  void CheckBltResult(UINT32 Operation, const std::vector<UINT8> &Original, const UINT8 *Buffer,
                      const std::vector<UINT8> &Before, const std::vector<UINT8> &SourceRows, UINTN SourceX,
                      UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height,
                      UINTN Delta, UINTN H, UINTN V) {
    const UINT8 *Frame = Controller_->FrameBuffer();
    const UINTN RowBytes = Width * kPixelBytes;
    std::vector<UINT8> Expected;
    if (Operation == EfiBltVideoToBltBuffer) {
      CHECK(std::memcmp(Before.data(), Frame, H * V * kPixelBytes) == 0);
      Expected = Original;
      for (UINTN Row = 0; Row < Height; Row++) {
        std::memcpy(&Expected[(DestinationY + Row) * Delta + DestinationX * kPixelBytes],
                    Frame + ((SourceY + Row) * H + SourceX) * kPixelBytes, RowBytes);
      }
      CHECK(std::memcmp(Expected.data(), Buffer, Expected.size()) == 0);
      return;
    }
    CHECK(std::memcmp(Original.data(), Buffer, Original.size()) == 0);
    Expected = Before;
    for (UINTN Row = 0; Row < Height; Row++) {
      UINT8 *Line = &Expected[((DestinationY + Row) * H + DestinationX) * kPixelBytes];
      for (UINTN Column = 0; Column < Width; Column++) {
        const UINT8 *Pixel = Operation == EfiBltVideoFill ? Original.data()
                             : Operation == EfiBltBufferToVideo
                                 ? &Original[(SourceY + Row) * Delta + (SourceX + Column) * kPixelBytes]
                                 : &SourceRows[Row * RowBytes + Column * kPixelBytes];
        std::memcpy(Line + Column * kPixelBytes, Pixel, kPixelBytes);
      }
    }
    CHECK(std::memcmp(Expected.data(), Frame, Expected.size()) == 0);
  }

  EFI_STATUS CallBlt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Buffer, UINT32 Operation, UINTN SourceX, UINTN SourceY,
                     UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta) {
    return Gop_->Blt(Gop_, Buffer, (EFI_GRAPHICS_OUTPUT_BLT_OPERATION)Operation, SourceX, SourceY,
                     DestinationX, DestinationY, Width, Height, Delta);
  }

  bool TakePoolFailure() {
    bool Armed = PoolFailureArmed_;
    PoolFailureArmed_ = false;
    return Armed;
  }

  void CheckInvariants() {
    CHECK(Firmware_.CurrentTpl() == CallerTpl_);
    if (!PoolFailureArmed_) Firmware_.FailPoolAllocation(0);
    CHECK(Firmware_.OutstandingPoolBlocks() == BlocksWithScratch_ - (HoldsScratch_ ? 0 : 1));
    CHECK(Gop_->Mode->Mode < ModeCount_);
  }

  drivertest::DriverEnvironment Environment_;
  sim::Firmware &Firmware_;
  sim::Tx410Controller *Controller_;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop_ = NULL;
  UINT32 ModeCount_ = 0;
  size_t BlocksWithScratch_ = 0;
  bool HoldsScratch_ = false;
  bool PoolFailureArmed_ = false;
  EFI_TPL CallerTpl_ = TPL_APPLICATION;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // Built on first use and never destroyed: the simulation outlives every input.
  static Harness *TheHarness = new Harness();
  FuzzInput Input(Data, Size);
  TheHarness->Run(Input);
  return 0;
}
