// Drives the GOP interface of a started TX410 with sequences of QueryMode, SetMode and Blt
// decoded from the input, the way a careless but contract-abiding caller would: arguments are
// arbitrary, and every BltBuffer holds exactly what the arguments make the driver touch.
// AddressSanitizer then sees any access beyond it. Each call is checked against a model of
// what it must return and do: its status, the PCI I/O calls a Blt makes (every line, its
// offset, count and buffer), the pixels it moved, the mode record, the pool held and the task
// priority level. Any PCI I/O access outside a BAR, any halt and any mismatch aborts the run.
//
// Fast by construction: the driver is started once, and before each input the harness puts
// back what the previous one changed (the chip's registers, the device context, the mode
// records and the scratch buffer) from a snapshot taken after Start, instead of starting
// anew. The controller defers its large fills, so a mode set's 32 MiB clear costs little.
#include <sanitizer/asan_interface.h>

#include <cstring>
#include <memory>
#include <vector>

#include "DriverHarness.h"
#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "Tav410Registers.h"

namespace {

constexpr UINTN kPixelBytes = 4;
// Larger BltBuffers than this are not worth the time; such calls are left out.
constexpr UINTN kMaxBltBufferBytes = 24u << 20;
// A Blt makes at most two calls per line of the tallest mode.
constexpr UINTN kMaxLoggedCalls = 2 * 1024 + 16;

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

// One Mem.Read or Mem.Write call as the driver made it.
struct MemCall {
  bool Write;
  EFI_PCI_IO_PROTOCOL_WIDTH Width;
  UINT8 Bar;
  UINT64 Offset;
  UINTN Count;
  const VOID *Buffer;
  bool operator==(const MemCall &Other) const {
    return Write == Other.Write && Width == Other.Width && Bar == Other.Bar && Offset == Other.Offset &&
           Count == Other.Count && Buffer == Other.Buffer;
  }
};

// The memory calls of the PCI I/O interface, logged on their way to the simulated function
// while a Blt runs. Only then is the interface the logging one: the register accesses of a
// mode set, most of an input's time, go straight to the model.
struct CallLog {
  EFI_PCI_IO_PROTOCOL_ACCESS Forward;
  UINTN Count = 0;
  MemCall Calls[kMaxLoggedCalls];

  void Add(const MemCall &Call) {
    CHECK(Count < kMaxLoggedCalls);
    Calls[Count++] = Call;
  }
};
CallLog gLog;

EFI_STATUS EFIAPI LoggedMemRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar,
                                UINT64 Offset, UINTN Count, VOID *Buffer) {
  gLog.Add({false, Width, Bar, Offset, Count, Buffer});
  return gLog.Forward.Read(This, Width, Bar, Offset, Count, Buffer);
}

EFI_STATUS EFIAPI LoggedMemWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar,
                                 UINT64 Offset, UINTN Count, VOID *Buffer) {
  gLog.Add({true, Width, Bar, Offset, Count, Buffer});
  return gLog.Forward.Write(This, Width, Bar, Offset, Count, Buffer);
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

// The arguments of one Blt call.
struct BltCall {
  UINT32 Operation;
  UINTN SourceX, SourceY, DestinationX, DestinationY, Width, Height, Delta;
};

// BltBuffers of an exact size, all at the start of one block kept for the process: a fresh
// allocation of megabytes for every call cost more in page faults than the Blt itself. What
// lies beyond the buffer in the block is poisoned, so the first byte past it still shows.
class ExactBuffers {
 public:
  ExactBuffers() : Block_(new UINT8[kMaxBltBufferBytes]) {}
  UINT8 *Take(UINTN Bytes) {
    CHECK(Bytes <= kMaxBltBufferBytes);
    if (Bytes > Addressable_) {
      __asan_unpoison_memory_region(Block_.get() + Addressable_, Bytes - Addressable_);
    } else if (Bytes < Addressable_) {
      __asan_poison_memory_region(Block_.get() + Bytes, Addressable_ - Bytes);
    }
    Addressable_ = Bytes;
    CHECK(Bytes == kMaxBltBufferBytes || __asan_address_is_poisoned(Block_.get() + Bytes));
    return Block_.get();
  }

 private:
  std::unique_ptr<UINT8[]> Block_;
  UINTN Addressable_ = kMaxBltBufferBytes;
};

// The whole driver, loaded into one simulated firmware and started on one controller for the
// life of the process.
class Harness {
 public:
  Harness() : Firmware_(Environment_.Firmware()), Controller_(&Environment_.AddController(DeferredFills())) {
    CHECK(Environment_.EntryStatus() == EFI_SUCCESS);
    RunSimulationFast(Firmware_);
    // The shortest frame the chip model has: a vertical-sync wait then takes a few polls
    // instead of dozens, and its path through the driver is the same.
    Controller_->Device().SetVsyncReadsPerFrame(2);
    // Nothing here reads the delay units or phase markers the device notes, and delivering
    // them cost a function object's call for every delay of a mode set.
    sim::SetDelayObserver(nullptr);
    sim::SetPhaseObserver(nullptr);
    CHECK(Environment_.Start(*Controller_) == EFI_SUCCESS);
    Gop_ = Environment_.GraphicsOutputOf(*Controller_);
    CHECK(Gop_ != NULL);
    Private_ = sim::DriverEnvironment::PrivateOf(Gop_);
    Controller_->PciIoModel().SetOutOfRangeHook(OnOutOfRange, NULL);

    ModeCount_ = Gop_->Mode->MaxMode;
    CHECK(ModeCount_ == TAV410_MODE_COUNT);

    gLog.Forward = Controller_->PciIo()->Mem;

    // What every input starts from.
    SavedPrivate_ = *Private_;
    SavedMode_ = *Gop_->Mode;
    SavedInfo_ = *Gop_->Mode->Info;
    SavedShadow_ = mHdmiControlShadow;
    SavedChip_.reset(new tx410::Tx410Device());
    SavedChip_->CopyChipStateFrom(Controller_->Device());
    BlocksWithScratch_ = Firmware_.OutstandingPoolBlocks();
    RegisterCallsAtRestore_ = Controller_->Device().RegisterCallCount();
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
  const TAV410_VIDEO_MODE &Current() const { return kModes[Gop_->Mode->Mode]; }
  UINT8 *Frame(UINT64 Offset, UINT64 Bytes) { return Controller_->Device().FrameBufferAt(Offset, Bytes); }

  // Every input starts as the one before it did: mode 0 with a scratch buffer, the chip as
  // Start left it, at the application level, with nothing armed.
  void BeginInput() {
    if (Gop_->Mode->Mode != 0 || Private_->LineBuffer == NULL) {
      EFI_BOOT_SERVICES *Bs = Firmware_.BootServices();
      if (Private_->LineBuffer != NULL) CHECK(Bs->FreePool(Private_->LineBuffer) == EFI_SUCCESS);
      VOID *Scratch = NULL;
      CHECK(Bs->AllocatePool(EfiBootServicesData, SavedMode_.FrameBufferSize, &Scratch) == EFI_SUCCESS);
      SavedPrivate_.LineBuffer = (UINT8 *)Scratch;
    } else {
      SavedPrivate_.LineBuffer = Private_->LineBuffer;
    }
    *Private_ = SavedPrivate_;
    *Gop_->Mode = SavedMode_;
    *Gop_->Mode->Info = SavedInfo_;
    mHdmiControlShadow = SavedShadow_;
    if (Controller_->Device().RegisterCallCount() != RegisterCallsAtRestore_) {
      Controller_->Device().CopyChipStateFrom(*SavedChip_);
      RegisterCallsAtRestore_ = Controller_->Device().RegisterCallCount();
    }
    HoldsScratch_ = true;
    CHECK(Firmware_.OutstandingPoolBlocks() == BlocksWithScratch_);
    CallerTpl_ = TPL_APPLICATION;
  }

  void EndInput() {
    Firmware_.FailPoolAllocation(0);
    PoolFailureArmed_ = false;
    Controller_->PciIoModel().CancelFailures();
    if (CallerTpl_ != TPL_APPLICATION) ToggleCallerTpl();
    CHECK(Firmware_.CurrentTpl() == TPL_APPLICATION);
    Firmware_.ClearBootServiceCallLog();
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
    const TAV410_VIDEO_MODE &Mode = Current();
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
    const UINTN H = Current().HorizontalResolution, V = Current().VerticalResolution;
    const UINT8 OperationByte = Input.Byte();
    BltCall C;
    C.Operation = OperationByte < 0xF0 ? OperationByte % 4 : Input.U32();
    // Now and then a caller forgets the buffer.
    const bool NullBuffer =
        OperationByte >= 0xE0 && OperationByte < 0xF0 && C.Operation != EfiBltVideoToVideo;
    C.SourceX = DecodeExtent(Input, H);
    C.SourceY = DecodeExtent(Input, V);
    C.DestinationX = DecodeExtent(Input, H);
    C.DestinationY = DecodeExtent(Input, V);
    C.Width = DecodeExtent(Input, H);
    C.Height = DecodeExtent(Input, V);
    switch (Input.Byte() % 4) {
      case 0:
        C.Delta = 0;
        break;
      case 1:
        C.Delta = C.Width * kPixelBytes;
        break;
      case 2:
        C.Delta = (C.Width + Input.Byte()) * kPixelBytes;
        break;
      default:
        C.Delta = (UINTN)Input.U16() * kPixelBytes;
        break;
    }
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL Fill = {Input.Byte(), Input.Byte(), Input.Byte(), Input.Byte()};

    // Which rectangle must fit the visible frame, and whether the call is one the driver must
    // carry out.
    const bool ReadsScreen = C.Operation == EfiBltVideoToBltBuffer;
    const UINTN ScreenX = ReadsScreen ? C.SourceX : C.DestinationX,
                ScreenY = ReadsScreen ? C.SourceY : C.DestinationY;
    const bool Valid = C.Operation < EfiGraphicsOutputBltOperationMax && C.Width != 0 && C.Height != 0 &&
                       Fits(ScreenY, C.Height, V) && Fits(ScreenX, C.Width, H);

    if (NullBuffer) {
      CHECK(CallBlt(NULL, C) == EFI_INVALID_PARAMETER);
      CHECK(gLog.Count == 0);
      return;
    }

    // The BltBuffer the contract asks for: Height rows of Delta bytes (Width pixels when
    // Delta is 0), from the buffer-side origin on.
    const UINTN Delta = C.Delta == 0 ? C.Width * kPixelBytes : C.Delta;
    const bool UsesBuffer = C.Operation == EfiBltVideoToBltBuffer || C.Operation == EfiBltBufferToVideo;
    const UINTN BufferX = C.Operation == EfiBltVideoToBltBuffer ? C.DestinationX : C.SourceX;
    const UINTN BufferY = C.Operation == EfiBltVideoToBltBuffer ? C.DestinationY : C.SourceY;
    UINTN BufferBytes = kPixelBytes;
    if (Valid && UsesBuffer) {
      UINTN RowEnd;
      if (!MulAdd(SaturatingAdd(BufferX, C.Width), kPixelBytes, 0, &RowEnd) ||
          !MulAdd(SaturatingAdd(BufferY, C.Height - 1), Delta, RowEnd, &BufferBytes) ||
          BufferBytes > kMaxBltBufferBytes) {
        return;  // no caller can hand over such a buffer
      }
    }
    // The video-to-video source is held to no frame: only its offsets must not wrap. Lines
    // that lie beyond BAR 0 are refused by PCI I/O, and the copy then moves whatever the
    // scratch buffer held; those are the only accesses outside a BAR a caller can ask for.
    bool SourceLeavesBar = false;
    if (Valid && C.Operation == EfiBltVideoToVideo) {
      UINTN Last;
      if (!MulAdd(SaturatingAdd(C.SourceY, C.Height - 1), H, SaturatingAdd(C.SourceX, C.Width), &Last) ||
          !MulAdd(Last, kPixelBytes, 0, &Last)) {
        CHECK(CallBlt(NULL, C) == EFI_INVALID_PARAMETER);
        CHECK(gLog.Count == 0);
        return;
      }
      SourceLeavesBar = Last > Controller_->Device().FrameBufferSize();
    }
    // Without a scratch buffer (after a failed SetMode) the copy takes one first.
    if (Valid && C.Operation == EfiBltVideoToVideo && !HoldsScratch_ && TakePoolFailure()) {
      CHECK(CallBlt(NULL, C) == EFI_OUT_OF_RESOURCES);
      CHECK(gLog.Count == 0);
      return;
    }

    // Exactly the size asked for, so that AddressSanitizer catches one byte beyond; every
    // byte holds a pattern that shows any change.
    UINT8 *const Buffer = BltBuffers_.Take(BufferBytes);
    FillWithPattern(Buffer, BufferBytes);
    if (C.Operation == EfiBltVideoFill) std::memcpy(Buffer, &Fill, sizeof(Fill));

    // The source rectangle of a copy, as it was before.
    std::vector<UINT8> &SourceRows = SourceRows_;
    const UINTN RowBytes = C.Width * kPixelBytes;
    SourceRows.clear();
    if (Valid && C.Operation == EfiBltVideoToVideo && !SourceLeavesBar) {
      SourceRows.resize(C.Height * RowBytes);
      for (UINTN Row = 0; Row < C.Height; Row++) {
        std::memcpy(&SourceRows[Row * RowBytes],
                    Frame(((C.SourceY + Row) * H + C.SourceX) * kPixelBytes, RowBytes), RowBytes);
      }
    }

    const UINT64 InjectedBefore = Controller_->PciIoModel().InjectedFailureCount();
    gRefusedReadsAllowed = SourceLeavesBar;
    EFI_STATUS Status = CallBlt((EFI_GRAPHICS_OUTPUT_BLT_PIXEL *)Buffer, C);
    gRefusedReadsAllowed = false;
    if (!Valid) {
      CHECK(Status == EFI_INVALID_PARAMETER);
      CHECK(gLog.Count == 0);
      CHECK(BufferUnchanged(C, Buffer, BufferBytes, Fill, 0, BufferBytes));
      return;
    }
    CHECK(Status == EFI_SUCCESS);
    if (C.Operation == EfiBltVideoToVideo) HoldsScratch_ = true;
    CheckBltCalls(C, Buffer, H);
    // A line whose access failed holds anything; check the contents of clean calls only.
    if (Controller_->PciIoModel().InjectedFailureCount() != InjectedBefore || SourceLeavesBar) return;
    CheckBltPixels(C, Buffer, BufferBytes, Fill, SourceRows, Delta, H);
  }

  __attribute__((no_sanitize("address", "undefined"))) static UINT8 PatternByte(UINTN Index) {
    return (UINT8)(Index * 7 + 3);
  }
  // Out[I] = PatternByte(From + I) for I below Bytes. The pattern repeats every 256 bytes: one
  // period is written, then copied forward in doubling runs.
  __attribute__((no_sanitize("address", "undefined"))) static void FillWithPattern(UINT8 *Out, UINTN Bytes,
                                                                                   UINTN From = 0) {
    UINTN Done = Bytes < 256 ? Bytes : 256;
    for (UINTN Index = 0; Index < Done; Index++) Out[Index] = PatternByte(From + Index);
    while (Done < Bytes) {
      const UINTN Run = Done < Bytes - Done ? Done : Bytes - Done;
      __builtin_memcpy(Out + Done, Out, Run);
      Done += Run;
    }
  }
  static_assert((UINT8)(256 * 7 + 3) == (UINT8)3, "the pattern's period is 256 bytes");
  // Bytes From..To of the BltBuffer still hold what the harness put there. The comparisons
  // are the bulk of the harness's time: they run over every byte without stopping early and
  // without sanitizer checks (the harness owns both sides), so that they vectorise.
  __attribute__((no_sanitize("address", "undefined"))) static bool BufferUnchanged(
      const BltCall &C, const UINT8 *Buffer, UINTN Bytes, const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &Fill,
      UINTN From, UINTN To) {
    if (To > Bytes) To = Bytes;
    UINTN Index = From;
    UINT8 Differences = 0;
    if (C.Operation == EfiBltVideoFill) {
      for (; Index < To && Index < sizeof(Fill); Index++)
        Differences |= Buffer[Index] ^ ((const UINT8 *)&Fill)[Index];
    }
    for (; Index < To; Index++) Differences |= Buffer[Index] ^ PatternByte(Index);
    return Differences == 0;
  }
  __attribute__((no_sanitize("address", "undefined"))) static bool AllPixels(const UINT8 *Line, UINTN Pixels,
                                                                             UINT32 Value) {
    UINT32 Differences = 0;
    for (UINTN Index = 0; Index < Pixels; Index++) {
      UINT32 Pixel;
      __builtin_memcpy(&Pixel, Line + Index * kPixelBytes, sizeof(Pixel));
      Differences |= Pixel ^ Value;
    }
    return Differences == 0;
  }
  __attribute__((no_sanitize("address", "undefined"))) static bool SameBytes(const UINT8 *A, const UINT8 *B,
                                                                             UINTN Bytes) {
    UINT8 Differences = 0;
    for (UINTN Index = 0; Index < Bytes; Index++) Differences |= A[Index] ^ B[Index];
    return Differences == 0;
  }

  // One PCI I/O call per line, in order, each with the offset, count and buffer that the
  // operation gives it; a copy reads every line into the scratch buffer before it writes one.
  void CheckBltCalls(const BltCall &C, const UINT8 *Buffer, UINTN H) {
    const UINTN Delta = C.Delta == 0 ? C.Width * kPixelBytes : C.Delta;
    auto Screen = [&](UINTN X, UINTN Y) { return (UINT64)((Y * H + X) * kPixelBytes); };
    auto InBuffer = [&](UINTN X, UINTN Y) { return (const VOID *)(Buffer + Y * Delta + X * kPixelBytes); };
    const UINT8 *Scratch = Private_->LineBuffer;
    const UINTN Passes = C.Operation == EfiBltVideoToVideo ? 2 : 1;
    CHECK(gLog.Count == Passes * C.Height);
    for (UINTN Line = 0; Line < C.Height; Line++) {
      MemCall Expected;
      switch (C.Operation) {
        case EfiBltVideoFill:
          Expected = {true,    EfiPciIoWidthFillUint32,
                      0,       Screen(C.DestinationX, C.DestinationY + Line),
                      C.Width, Buffer};
          break;
        case EfiBltVideoToBltBuffer:
          Expected = {false,   EfiPciIoWidthUint32,
                      0,       Screen(C.SourceX, C.SourceY + Line),
                      C.Width, InBuffer(C.DestinationX, C.DestinationY + Line)};
          break;
        case EfiBltBufferToVideo:
          Expected = {true,    EfiPciIoWidthUint32,
                      0,       Screen(C.DestinationX, C.DestinationY + Line),
                      C.Width, InBuffer(C.SourceX, C.SourceY + Line)};
          break;
        default:
          Expected = {false,   EfiPciIoWidthUint32,
                      0,       Screen(C.SourceX, C.SourceY + Line),
                      C.Width, Scratch + Line * C.Width * kPixelBytes};
          CHECK(gLog.Calls[C.Height + Line] ==
                (MemCall{true, EfiPciIoWidthUint32, 0, Screen(C.DestinationX, C.DestinationY + Line), C.Width,
                         Scratch + Line * C.Width * kPixelBytes}));
          break;
      }
      CHECK(gLog.Calls[Line] == Expected);
    }
  }

  // The frame and buffer after a clean Blt: the rectangle holds what was moved there, and
  // the buffer changed only where a read put the rectangle. The call log shows that nothing
  // outside the rectangle was touched in the frame.
  void CheckBltPixels(const BltCall &C, const UINT8 *Buffer, UINTN BufferBytes,
                      const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &Fill, const std::vector<UINT8> &SourceRows,
                      UINTN Delta, UINTN H) {
    const UINTN RowBytes = C.Width * kPixelBytes;
    auto ScreenRow = [&](UINTN X, UINTN Y) { return Frame((Y * H + X) * kPixelBytes, RowBytes); };
    if (C.Operation == EfiBltVideoToBltBuffer) {
      const UINTN First = C.DestinationY * Delta + C.DestinationX * kPixelBytes;
      if (Delta < RowBytes) {
        // Rows that overlap in the buffer: each line read overwrites the end of the one
        // before it, so the rows are laid over each other in order.
        const UINTN End = First + (C.Height - 1) * Delta + RowBytes;
        std::vector<UINT8> &Expected = ExpectedRows_;
        Expected.resize(End - First);
        FillWithPattern(Expected.data(), Expected.size(), First);
        for (UINTN Row = 0; Row < C.Height; Row++) {
          std::memcpy(&Expected[Row * Delta], ScreenRow(C.SourceX, C.SourceY + Row), RowBytes);
        }
        CHECK(BufferUnchanged(C, Buffer, BufferBytes, Fill, 0, First));
        CHECK(SameBytes(Buffer + First, Expected.data(), Expected.size()));
        CHECK(BufferUnchanged(C, Buffer, BufferBytes, Fill, End, BufferBytes));
        return;
      }
      UINTN Done = 0;
      for (UINTN Row = 0; Row < C.Height; Row++) {
        const UINTN At = First + Row * Delta;
        CHECK(BufferUnchanged(C, Buffer, BufferBytes, Fill, Done, At));
        CHECK(SameBytes(Buffer + At, ScreenRow(C.SourceX, C.SourceY + Row), RowBytes));
        Done = At + RowBytes;
      }
      CHECK(BufferUnchanged(C, Buffer, BufferBytes, Fill, Done, BufferBytes));
      return;
    }
    CHECK(BufferUnchanged(C, Buffer, BufferBytes, Fill, 0, BufferBytes));
    for (UINTN Row = 0; Row < C.Height; Row++) {
      const UINT8 *Line = ScreenRow(C.DestinationX, C.DestinationY + Row);
      if (C.Operation == EfiBltVideoFill) {
        UINT32 Pixel;
        std::memcpy(&Pixel, &Fill, sizeof(Pixel));
        CHECK(AllPixels(Line, C.Width, Pixel));
      } else if (C.Operation == EfiBltBufferToVideo) {
        CHECK(SameBytes(Line, Buffer + (C.SourceY + Row) * Delta + C.SourceX * kPixelBytes, RowBytes));
      } else {
        CHECK(SameBytes(Line, &SourceRows[Row * RowBytes], RowBytes));
      }
    }
  }

  EFI_STATUS CallBlt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Buffer, const BltCall &C) {
    EFI_PCI_IO_PROTOCOL *PciIo = Controller_->PciIo();
    gLog.Count = 0;
    PciIo->Mem = {LoggedMemRead, LoggedMemWrite};
    EFI_STATUS Status = Gop_->Blt(Gop_, Buffer, (EFI_GRAPHICS_OUTPUT_BLT_OPERATION)C.Operation, C.SourceX,
                                  C.SourceY, C.DestinationX, C.DestinationY, C.Width, C.Height, C.Delta);
    PciIo->Mem = gLog.Forward;
    return Status;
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

  sim::DriverEnvironment Environment_;
  sim::Firmware &Firmware_;
  sim::Tx410Controller *Controller_;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop_ = NULL;
  TAV410_PRIVATE_DATA *Private_ = NULL;
  UINT32 ModeCount_ = 0;

  TAV410_PRIVATE_DATA SavedPrivate_;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE SavedMode_;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION SavedInfo_;
  UINT8 SavedShadow_ = 0;
  std::unique_ptr<tx410::Tx410Device> SavedChip_;
  UINT64 RegisterCallsAtRestore_ = 0;

  size_t BlocksWithScratch_ = 0;
  ExactBuffers BltBuffers_;
  // Kept across inputs, so that a frame-sized copy does not map fresh memory every time.
  std::vector<UINT8> SourceRows_;
  std::vector<UINT8> ExpectedRows_;
  bool HoldsScratch_ = false;
  bool PoolFailureArmed_ = false;
  EFI_TPL CallerTpl_ = TPL_APPLICATION;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  return RunOnHarness<Harness>(Data, Size);
}
