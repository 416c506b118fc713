// The TX410 as a PCI function sees it from the outside: its type 0 configuration header, the
// frame buffer behind BAR 0, and the register file behind BAR 1 with the behaviour the driver
// relies on (the HDMI core behind its index/data port, the vertical-sync status bits). Every
// BAR access can be recorded, together with the driver's busy-wait delays and the markers of
// the phases of its work.
//
// Freestanding: the owner hands over all memory. The object holds the 1 MiB register file
// itself and has no constructor, so zeroed memory (pool, calloc, value-initialisation) is a
// valid place for it; Initialize gives it its identity and frame buffer.
#pragma once

#include "IndustryStandard/Pci.h"
#include "Protocol/PciIo.h"
#include "Tx410Identity.h"
#include "Tx410Scanout.h"
#include "Uefi/UefiBaseType.h"

namespace tx410 {

// What the configuration header identifies the function as: the chip's own identity, unless
// a test presents another.
struct Tx410Identity {
  UINT16 VendorId = TX410_VENDOR_ID;
  UINT16 DeviceId = TX410_DEVICE_ID;
  UINT8 RevisionId = TX410_REVISION_ID;
  UINT32 ClassCode = TX410_CLASS_CODE;
  UINT16 SubsystemVendorId = TX410_SUBSYSTEM_VENDOR_ID;
  UINT16 SubsystemId = TX410_SUBSYSTEM_ID;
};

constexpr UINT32 TX410_CONFIG_SPACE_SIZE = 256;
constexpr UINT32 TX410_HDMI_REGISTER_COUNT = 256;

// How DC0_CONTROL bit 11 behaves while the channel runs with the vertical-sync wait enabled.
enum class VsyncSignal : UINT8 {
  Toggling,  // low for the first half of each frame's reads, high for the rest
  Stuck,     // reads back as stored; never changes
  Clocked,   // the vertical sync pulse of the programmed timing, on the owner's clock (SetClock)
};
// The owner's time in nanoseconds, for the clocked vertical sync.
typedef UINT64 (*Tx410Clock)(VOID *Context);
// How VSYNC_STATUS bit 3 answers the poll.
enum class VsyncStatusFlag : UINT8 {
  SetsAfterPoll,  // reads 1 after a write of the poll word, until the next write
  NeverSets,      // always reads 0
};
constexpr UINT32 DEFAULT_VSYNC_READS_PER_FRAME = 8;

enum class TraceKind : UINT8 { Read, Write, Delay, Phase };

// One PCI I/O memory call on a BAR, one busy-wait delay, or a phase marker: the one record of
// a trace, for the device model, the tools and the tests alike. For an access, Value is the
// first value moved (the fill value for the fill widths); for a delay, Count holds the units;
// for a phase marker, Value holds the phase the driver begins. What a kind does not use is 0.
struct Tx410TraceRecord {
  UINT64 Offset;
  UINT64 Value;
  UINT64 Count;
  UINT8 Bar;
  UINT8 Width;  // EFI_PCI_IO_PROTOCOL_WIDTH
  TraceKind Kind;

  Tx410TraceRecord() = default;
  constexpr Tx410TraceRecord(TraceKind Kind, UINT8 Bar, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT64 Offset,
                             UINT64 Count, UINT64 Value)
      : Offset(Offset), Value(Value), Count(Count), Bar(Bar), Width((UINT8)Width), Kind(Kind) {}
  // A register access the way the driver makes every one: one aligned 32-bit word in BAR 1.
  constexpr Tx410TraceRecord(TraceKind Kind, UINT64 Offset, UINT64 Value)
      : Tx410TraceRecord(Kind, 1, EfiPciIoWidthUint32, Offset, 1, Value) {}
  static constexpr Tx410TraceRecord DelayOf(UINT64 Units) {
    return Tx410TraceRecord(TraceKind::Delay, 0, EfiPciIoWidthUint8, 0, Units, 0);
  }
  static constexpr Tx410TraceRecord PhaseMarker(UINT8 Phase) {
    return Tx410TraceRecord(TraceKind::Phase, 0, EfiPciIoWidthUint8, 0, 0, Phase);
  }
  constexpr bool IsAccess() const { return Kind == TraceKind::Read || Kind == TraceKind::Write; }
  constexpr bool operator==(const Tx410TraceRecord &Other) const {
    return Offset == Other.Offset && Value == Other.Value && Count == Other.Count && Bar == Other.Bar &&
           Width == Other.Width && Kind == Other.Kind;
  }
  constexpr bool operator!=(const Tx410TraceRecord &Other) const { return !(*this == Other); }
};
static_assert(sizeof(Tx410TraceRecord) == 32, "trace record stays small");

enum class TraceOverflow : UINT8 {
  StopWhenFull,  // later records are dropped and counted
  Ring,          // the oldest record is overwritten and counted as dropped
};

// Receives every record while tracing is on, in addition to (or instead of) the buffer.
typedef void (*Tx410TraceSink)(void *Context, const Tx410TraceRecord &Record);

// Bytes one element of Width occupies (Uint8 1 .. Uint64 8, likewise for Fifo and Fill).
constexpr UINT64 WidthBytes(EFI_PCI_IO_PROTOCOL_WIDTH Width) {
  return 1ull << ((UINT32)Width & 3);
}
constexpr bool IsFifoWidth(EFI_PCI_IO_PROTOCOL_WIDTH Width) {
  return Width >= EfiPciIoWidthFifoUint8 && Width <= EfiPciIoWidthFifoUint64;
}
constexpr bool IsFillWidth(EFI_PCI_IO_PROTOCOL_WIDTH Width) {
  return Width >= EfiPciIoWidthFillUint8 && Width <= EfiPciIoWidthFillUint64;
}
static_assert(WidthBytes(EfiPciIoWidthFillUint32) == 4 && WidthBytes(EfiPciIoWidthFifoUint64) == 8,
              "width encoding: the low two bits give the element size");

// Does the access of Count elements of Width at Offset lie inside a region of Size bytes?
// A FIFO access touches one element whatever Count is. Computed without overflow.
constexpr bool AccessFits(UINT64 Size, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT64 Offset, UINT64 Count) {
  const UINT64 Element = WidthBytes(Width);
  if (Offset > Size) {
    return false;
  }
  const UINT64 Room = Size - Offset;
  if (Count == 0) {
    return true;
  }
  if (IsFifoWidth(Width)) {
    return Element <= Room;
  }
  return Count <= Room / Element;
}

class Tx410Device {
 public:
  // Sets the identity and the frame buffer and brings every register to 0. FrameBuffer must
  // stay valid for the device's life; its contents are left as they are.
  void Initialize(const Tx410Identity &Identity, VOID *FrameBuffer, UINT64 FrameBufferSize);

  // ---- PCI function ----
  const UINT8 *ConfigSpace() const { return Config_; }
  const PCI_TYPE00 &ConfigHeader() const { return *reinterpret_cast<const PCI_TYPE00 *>(Config_); }
  // Configuration accesses; the caller has checked the range against TX410_CONFIG_SPACE_SIZE.
  // Writes reach only the writable fields (command, status, cache line, latency, BARs,
  // interrupt line); the identity stays as Initialize set it.
  void ConfigRead(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count, VOID *Buffer) const;
  void ConfigWrite(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count, const VOID *Buffer);
  // The command register mirrors the enabled decodes (I/O, memory, bus master).
  void SetCommandFromAttributes(UINT64 Attributes);

  // Size of BAR Bar, 0 when the function has no such BAR.
  UINT64 BarSize(UINT8 Bar) const {
    return Bar == TX410_FRAME_BUFFER_BAR ? FrameBufferSize_
           : Bar == TX410_REGISTER_BAR   ? TX410_REGISTER_FILE_SIZE
                                         : 0;
  }
  // Where the BAR's memory really is (what GetBarAttributes reports).
  UINT64 BarAddress(UINT8 Bar) const;

  // Memory accesses on BAR 0 or BAR 1; the caller has checked Bar, Width and the range
  // (AccessFits against BarSize). Recorded in the trace while it is on.
  void MemRead(UINT8 Bar, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT64 Offset, UINTN Count, VOID *Buffer);
  void MemWrite(UINT8 Bar, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT64 Offset, UINTN Count, const VOID *Buffer);
  // The frame-buffer fill (a FillUint8..FillUint64 MemWrite on BAR 0) for a caller that has
  // checked the range and found tracing off. Always inlined, and it calls nothing: the PCI
  // I/O entry is an EFIAPI function, and a call from it to host code would make it save the
  // ten vector registers the host lets that code clobber, on every frame-buffer line.
  __attribute__((always_inline)) void FillFrameBufferUntraced(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT64 Offset,
                                                              UINTN Count, const VOID *Element) {
    FillPattern(FrameBuffer_ + Offset, Count * WidthBytes(Width), RepeatedElement(Width, Element));
  }

  // A plain (Uint8..Uint64) frame-buffer read or write of Bytes bytes, for a caller that has
  // checked the range and found tracing off. Inlined and calling nothing, like the fill.
  __attribute__((always_inline)) void ReadFrameBufferUntraced(UINT64 Offset, UINT64 Bytes,
                                                              VOID *Buffer) const {
    CopyInline(Buffer, FrameBuffer_ + Offset, Bytes);
  }
  __attribute__((always_inline)) void WriteFrameBufferUntraced(UINT64 Offset, UINT64 Bytes,
                                                               const VOID *Buffer) {
    CopyInline(FrameBuffer_ + Offset, Buffer, Bytes);
  }

  // One aligned 32-bit register of BAR 1 read or written by a memory call of one element, for
  // a caller that has checked the offset and found tracing off: what MemRead and MemWrite do
  // for it, without their loop over elements.
  UINT32 ReadRegisterUntraced(UINT64 Offset) {
    RegisterCalls_++;
    return RegisterRead32(Offset);
  }
  void WriteRegisterUntraced(UINT64 Offset, UINT32 Value) {
    RegisterCalls_++;
    RegisterWrite32(Offset, Value);
  }

  // Count elements of Width (Uint8..Uint64) from one BAR range to another, as if through a
  // buffer (the ranges may overlap); traced as one read and one write.
  void MemCopy(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 DestinationBar, UINT64 DestinationOffset,
               UINT8 SourceBar, UINT64 SourceOffset, UINTN Count);

  // ---- Behaviour switches ----
  void SetVsyncSignal(VsyncSignal Signal) { VsyncSignal_ = Signal; }
  // The clock the clocked vertical sync reads; without one that signal stays still.
  void SetClock(Tx410Clock Clock, VOID *Context) {
    Clock_ = Clock;
    ClockContext_ = Context;
  }
  void SetVsyncStatusFlag(VsyncStatusFlag Flag) { VsyncStatusFlag_ = Flag; }
  // Reads of DC0_CONTROL per frame of the toggling signal; values below 2 count as 2.
  void SetVsyncReadsPerFrame(UINT32 Reads);
  UINT32 VsyncReadsPerFrame() const { return VsyncReadsPerFrame_; }

  // ---- Backdoor: no side effects, not traced ----
  UINT32 PeekRegister(UINT64 Offset) const;  // 32-bit aligned offset inside BAR 1
  void PokeRegister(UINT64 Offset, UINT32 Value);
  UINT8 PeekHdmi(UINT8 Index) const { return Hdmi_[Index]; }
  // Whether the next read of HDMI_PORT returns an HDMI core register (a read strobe came
  // since the last such read).
  bool HdmiReadPending() const { return HdmiReadPending_; }
  void PokeHdmi(UINT8 Index, UINT8 Value) { Hdmi_[Index] = Value; }
  // Any byte of the configuration space, the identity included (a function that says
  // something else than a TX410).
  void PokeConfig(UINT32 Offset, UINT8 Value) { Config_[Offset % TX410_CONFIG_SPACE_SIZE] = Value; }
  // The frame buffer as a fill would have left it: deferred fills are completed first.
  UINT8 *FrameBuffer() {
    CompleteFills(0, FrameBufferSize_);
    return FrameBuffer_;
  }
  const UINT8 *FrameBuffer() const {
    CompleteFills(0, FrameBufferSize_);
    return FrameBuffer_;
  }
  UINT64 FrameBufferSize() const { return FrameBufferSize_; }
  // Bytes bytes of the frame buffer from Offset on (inside it), their deferred fills
  // completed; the rest may still wait.
  UINT8 *FrameBufferAt(UINT64 Offset, UINT64 Bytes) {
    CompleteFills(Offset, Bytes);
    return FrameBuffer_ + Offset;
  }

  // ---- Snapshots ----
  // Takes over what the chip itself holds from Other: registers, HDMI core, configuration
  // header, the HDMI read latch and the vertical-sync behaviour and phase. The frame buffer,
  // the trace, the counters and the fill deferral stay this device's own.
  // Copying again from the same device, unchanged since, copies only the register pages this
  // one has written since: a restore from a snapshot then costs what the input touched.
  void CopyChipStateFrom(const Tx410Device &Other);

  // ---- Deferred fills (opt-in) ----
  // A fill of BAR 0 that covers whole pages records the pattern of those pages instead of
  // storing it; the first access that reaches a page (a BAR 0 read, write or copy, or the
  // backdoor above) completes it. Every access thus sees what the fill would have left, and a
  // 32 MiB clear costs a few thousand stores. Only for owners that reach the frame buffer
  // through this model: memory at BarAddress(0) itself lags behind while fills are pending.
  static constexpr UINT64 FILL_PAGE_BYTES = 4096;
  static constexpr UINTN FillPageCount(UINT64 FrameBufferSize) {
    return (UINTN)((FrameBufferSize + FILL_PAGE_BYTES - 1) / FILL_PAGE_BYTES);
  }
  // Patterns and Pending hold FillPageCount(FrameBufferSize()) entries each and stay valid
  // while deferral is on; NULL for both completes every pending page and turns it off.
  void DeferLargeFills(UINT64 *Patterns, UINT8 *Pending);
  // No page waits for its fill: the frame buffer's memory is up to date.
  bool FillsComplete() const { return PendingPages_ == 0; }
  UINTN PendingFillPages() const { return PendingPages_; }

  // ---- Trace ----
  // Storage for the trace (NULL / 0 for none: records then go to the sink only).
  void SetTraceBuffer(Tx410TraceRecord *Storage, UINTN Capacity, TraceOverflow Overflow);
  void SetTraceSink(Tx410TraceSink Sink, VOID *Context);
  void EnableTrace(bool On) { TraceOn_ = On; }
  bool TraceEnabled() const { return TraceOn_; }
  UINTN TraceCount() const { return TraceCount_; }     // records held in the buffer
  const Tx410TraceRecord &TraceAt(UINTN Index) const;  // 0 = oldest held
  UINT64 TraceDropped() const { return TraceDropped_; }
  void ClearTrace();
  // A busy-wait delay of Units spent by the driver.
  void NoteDelay(UINT8 Units);
  // The driver begins Phase of its work on this device (a marker in the trace, nothing else).
  void NotePhase(UINT8 Phase);
  UINT64 DelayUnits() const { return DelayUnits_; }

  // Memory calls that reached BAR 1 since Initialize (one per call, whatever its count).
  UINT64 RegisterCallCount() const { return RegisterCalls_; }

  // Position of this device's latest BAR 1 access on a clock shared by all devices, so that
  // an observer of driver-wide events (delays) can tell which device they belong to.
  UINT64 LastRegisterAccessStamp() const { return LastRegisterAccessStamp_; }

 private:
  // One element of Width, repeated to fill 64 bits.
  __attribute__((always_inline)) static UINT64 RepeatedElement(EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                               const VOID *Element) {
    switch (WidthBytes(Width)) {
      case 1:
        return 0x0101010101010101ull * *static_cast<const UINT8 *>(Element);
      case 2: {
        UINT16 Value;
        __builtin_memcpy(&Value, Element, 2);
        return 0x0001000100010001ull * Value;
      }
      case 4: {
        UINT32 Value;
        __builtin_memcpy(&Value, Element, 4);
        return 0x0000000100000001ull * Value;
      }
      default: {
        UINT64 Value;
        __builtin_memcpy(&Value, Element, 8);
        return Value;
      }
    }
  }
  // Bytes bytes of the repeated Pattern from Destination on (Bytes a multiple of the element
  // size, so the tail is the pattern's first bytes). Fixed-size stores that the compiler
  // widens into vector stores in the caller's scratch registers.
  __attribute__((always_inline)) static void FillPattern(UINT8 *Destination, UINT64 Bytes, UINT64 Pattern) {
    UINT64 At = 0;
    for (; At + 8 <= Bytes; At += 8) {
      __builtin_memcpy(Destination + At, &Pattern, 8);
    }
    if (Bytes & 4) {
      const UINT32 Low = (UINT32)Pattern;
      __builtin_memcpy(Destination + At, &Low, 4);
      At += 4;
      Pattern >>= 32;
    }
    if (Bytes & 2) {
      const UINT16 Low = (UINT16)Pattern;
      __builtin_memcpy(Destination + At, &Low, 2);
      At += 2;
      Pattern >>= 16;
    }
    if (Bytes & 1) {
      Destination[At] = (UINT8)Pattern;
    }
  }

  // Bytes bytes from Source to Destination (apart from each other) in fixed-size moves that
  // stay inline, in the caller's scratch vector registers; a tail of a 16-byte move or more
  // is one more 16-byte move that ends at the last byte. At line sizes this measured faster
  // than rep movsb, and no slower than the library's memcpy.
  __attribute__((always_inline)) static void CopyInline(VOID *Destination, const VOID *Source, UINT64 Bytes) {
    UINT8 *To = static_cast<UINT8 *>(Destination);
    const UINT8 *From = static_cast<const UINT8 *>(Source);
    if (Bytes >= 16) {
      UINT64 At = 0;
      for (; At + 64 <= Bytes; At += 64) {
        Move<64>(To + At, From + At);
      }
      for (; At + 16 <= Bytes; At += 16) {
        Move<16>(To + At, From + At);
      }
      if (At < Bytes) {
        Move<16>(To + Bytes - 16, From + Bytes - 16);
      }
    } else if (Bytes >= 8) {
      Move<8>(To, From);
      Move<8>(To + Bytes - 8, From + Bytes - 8);
    } else if (Bytes >= 4) {
      Move<4>(To, From);
      Move<4>(To + Bytes - 4, From + Bytes - 4);
    } else {
      for (UINT64 At = 0; At < Bytes; At++) {
        To[At] = From[At];
      }
    }
  }
  // Loads all Size bytes before storing any (64: four vector registers).
  template <UINT64 Size>
  __attribute__((always_inline)) static void Move(UINT8 *To, const UINT8 *From) {
    UINT8 Value[Size];
    __builtin_memcpy(Value, From, Size);
    __builtin_memcpy(To, Value, Size);
  }

  static void StoreRepeated(UINT8 *Destination, UINT64 Bytes, UINT64 Pattern);
  // Completes the deferred fill of every page that Bytes bytes from Offset reach.
  void CompleteFills(UINT64 Offset, UINT64 Bytes) const {
    if (PendingPages_ != 0 && Bytes != 0) {
      CompletePendingPages(Offset, Bytes);
    }
  }
  void CompletePendingPages(UINT64 Offset, UINT64 Bytes) const;
  // Defers the whole pages of a fill of Count elements of Width at Offset, stores the rest;
  // false (nothing done) when deferral is off or the fill spans less than two pages.
  bool DeferFill(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT64 Offset, UINTN Count, const VOID *Element);

  UINT32 RegisterRead32(UINT64 Offset);
  void RegisterWrite32(UINT64 Offset, UINT32 Value);
  UINT64 RegisterReadElement(UINT64 Offset, UINT64 Bytes);
  void RegisterWriteElement(UINT64 Offset, UINT64 Bytes, UINT64 Value);
  void Record(TraceKind Kind, UINT8 Bar, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT64 Offset, UINT64 Count,
              UINT64 Value);
  void Append(const Tx410TraceRecord &Entry);

  void NoteRegisterStore(UINT64 Offset, UINT64 Bytes);

  UINT32 Registers_[TX410_REGISTER_FILE_SIZE / 4];
  // What CopyChipStateFrom needs to copy less: which register pages were stored into since
  // the last copy, which device that copy came from (by a serial number that no other device
  // has, given on first need; 0 for none) and how many stores that device had made.
  static constexpr UINT64 REGISTER_PAGE_BYTES = 4096;
  UINT8 RegisterPagesStored_[TX410_REGISTER_FILE_SIZE / REGISTER_PAGE_BYTES];
  UINT64 RegisterStores_;
  mutable UINT64 Serial_;
  UINT64 CopiedFromSerial_;
  UINT64 CopiedFromStores_;
  UINT8 Hdmi_[TX410_HDMI_REGISTER_COUNT];
  UINT8 Config_[TX410_CONFIG_SPACE_SIZE];
  UINT8 *FrameBuffer_;
  UINT64 FrameBufferSize_;
  // Per page: the 8 bytes that repeat from the page's first byte, unless the page waits for
  // a fill of every whole page, whose pattern is kept once.
  UINT64 *FillPatterns_;
  UINT64 WholeFillPattern_;
  UINT8 *FillPending_;  // per page: one of the FillPending values below
  enum FillPending : UINT8 { FillDone = 0, FillWithPagePattern = 1, FillWithWholePattern = 2 };
  mutable UINTN PendingPages_;

  // HDMI_PORT: a read strobe makes the next read return this register.
  bool HdmiReadPending_;
  UINT8 HdmiReadIndex_;

  VsyncSignal VsyncSignal_;
  VsyncStatusFlag VsyncStatusFlag_;
  UINT32 VsyncReadsPerFrame_;
  UINT32 VsyncReadInFrame_;
  bool VsyncStatusSet_;
  Tx410Clock Clock_;
  VOID *ClockContext_;

  bool TraceOn_;
  TraceOverflow TraceOverflow_;
  Tx410TraceRecord *TraceStorage_;
  UINTN TraceCapacity_;
  UINTN TraceCount_;
  UINTN TraceHead_;  // index of the oldest record when the ring has wrapped
  UINT64 TraceDropped_;
  Tx410TraceSink TraceSink_;
  VOID *TraceSinkContext_;
  UINT64 DelayUnits_;
  UINT64 RegisterCalls_;
  UINT64 LastRegisterAccessStamp_;
};

// The scan-out decoder's view of Device: its registers and HDMI core, read without side
// effects, and its frame buffer with every deferred fill completed.
ScanoutSource ScanoutSourceOf(const Tx410Device &Device);

}  // namespace tx410
