/*
 * Models a PCI graphics function in memory: configuration bytes, a frame buffer the owner supplies
 * and a register file held in the object. Initialize must run first; after that, BAR calls enter
 * through MemRead, MemWrite and MemCopy, which either touch the frame buffer or split into
 * elements that end in RegisterRead32 and RegisterWrite32, where the side effects live. Large
 * fills may be left pending per page, so code here that touches frame-buffer bytes calls
 * CompleteFills beforehand. Register stores are counted and marked by page, which lets
 * CopyChipStateFrom skip pages that cannot differ. Trace records from these paths meet in Append.
 */
#include "Tx410Device.h"

#include "Tx410Registers.h"
#include "Tx410Scanout.h"

namespace tx410 {

namespace {

// Shared by all devices: orders their register accesses against each other.
UINT64 gRegisterAccessClock;
// The last serial number given to a device.
UINT64 gDeviceSerials;

// Elements are 1, 2, 4 or 8 bytes, little-endian. Each size is a constant-size copy, so it
// compiles to one load or store: a copy of variable size is a library call whose result
// comes back through the stack, and that load then waits for every store still pending
// (a whole frame-buffer line after a fill).
UINT64 LoadElement(const UINT8 *Source, UINT64 Bytes) {
  switch (Bytes) {
    case 1:
      return *Source;
    case 2: {
      UINT16 Value;
      __builtin_memcpy(&Value, Source, 2);
      return Value;
    }
    case 4: {
      UINT32 Value;
      __builtin_memcpy(&Value, Source, 4);
      return Value;
    }
    default: {
      UINT64 Value;
      __builtin_memcpy(&Value, Source, 8);
      return Value;
    }
  }
}

// The casts keep the low bytes of Value, so a 2-byte store of 0x12345678 writes 0x5678.
void StoreElement(UINT8 *Destination, UINT64 Bytes, UINT64 Value) {
  switch (Bytes) {
    case 1:
      *Destination = (UINT8)Value;
      break;
    case 2: {
      const UINT16 Narrow = (UINT16)Value;
      __builtin_memcpy(Destination, &Narrow, 2);
      break;
    }
    case 4: {
      const UINT32 Narrow = (UINT32)Value;
      __builtin_memcpy(Destination, &Narrow, 4);
      break;
    }
    default:
      __builtin_memcpy(Destination, &Value, 8);
      break;
  }
}

// Configuration bytes a write may change: command, cache line size, latency timer, the BARs
// and the interrupt line. Everything else is fixed by the device (or read-only status).
constexpr bool IsWritableConfigByte(UINT32 Offset) {
  return (Offset >= 0x04 && Offset <= 0x05) || Offset == 0x0C || Offset == 0x0D ||
         (Offset >= 0x10 && Offset <= 0x27) || Offset == 0x3C;
}
static_assert(!IsWritableConfigByte(0x00) && !IsWritableConfigByte(0x09) && IsWritableConfigByte(0x04) &&
                  !IsWritableConfigByte(0x2C),
              "identity bytes are read-only");

// Count elements of Width between a region and a buffer, with the FIFO (region address
// fixed) and fill (buffer address fixed) variants.
template <typename MoveElement>
void ForEachElement(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINTN Count, MoveElement Move) {
  const UINT64 Bytes = WidthBytes(Width);
  // With three 4-byte elements, a plain width steps both sides 0, 4, 8; a FIFO width keeps the
  // region at 0 and a fill width keeps the buffer at 0.
  const UINT64 RegionStep = IsFifoWidth(Width) ? 0 : Bytes;
  const UINT64 BufferStep = IsFillWidth(Width) ? 0 : Bytes;
  for (UINTN I = 0; I < Count; I++) {
    Move(I * RegionStep, I * BufferStep, Bytes);
  }
}

// Compares the higher bytes with the lowest one; a single byte is equal to itself and gives true.
bool AllBytesEqual(UINT64 Value, UINT64 Bytes) {
  for (UINT64 B = 1; B < Bytes; B++) {
    if ((UINT8)(Value >> (8 * B)) != (UINT8)Value) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Equal bytes (a zero clear above all) make it one memset, which beats a store loop on long
// runs as it need not read the cache lines it overwrites.
void Tx410Device::StoreRepeated(UINT8 *Destination, UINT64 Bytes, UINT64 Pattern) {
  // All 8 pattern bytes are tested even for a shorter run. 0x2020202020202020 becomes a memset of
  // 0x20, while 0x00FF00FF00FF00FF has to go through FillPattern.
  if (AllBytesEqual(Pattern, 8)) {
    __builtin_memset(Destination, (UINT8)Pattern, Bytes);
  } else {
    FillPattern(Destination, Bytes, Pattern);
  }
}

void Tx410Device::Initialize(const Tx410Identity &Identity, VOID *FrameBuffer, UINT64 FrameBufferSize) {
  __builtin_memset(Registers_, 0, sizeof(Registers_));
  __builtin_memset(RegisterPagesStored_, 0, sizeof(RegisterPagesStored_));
  // The store count may restart only because the serial is dropped with it. With the old serial
  // kept, a device that had copied from this one could meet the same count again and take changed
  // registers for unchanged.
  RegisterStores_ = 0;
  Serial_ = 0;  // a new one when a device first copies from this one
  CopiedFromSerial_ = 0;
  CopiedFromStores_ = 0;
  __builtin_memset(Hdmi_, 0, sizeof(Hdmi_));
  __builtin_memset(Config_, 0, sizeof(Config_));
  // Set before the header below is filled in, because BarAddress reads it for BAR 0.
  FrameBuffer_ = static_cast<UINT8 *>(FrameBuffer);
  FrameBufferSize_ = FrameBufferSize;
  // Deferral starts off. While PendingPages_ is 0, CompleteFills returns without looking at
  // FillPending_, so the NULL pointers are not followed.
  FillPatterns_ = NULL;
  WholeFillPattern_ = 0;
  FillPending_ = NULL;
  PendingPages_ = 0;
  HdmiReadPending_ = false;
  HdmiReadIndex_ = 0;
  VsyncSignal_ = VsyncSignal::Toggling;
  VsyncStatusFlag_ = VsyncStatusFlag::SetsAfterPoll;
  VsyncReadsPerFrame_ = DEFAULT_VSYNC_READS_PER_FRAME;
  VsyncReadInFrame_ = 0;
  VsyncStatusSet_ = false;
  Clock_ = NULL;
  ClockContext_ = NULL;
  TraceOn_ = false;
  TraceOverflow_ = TraceOverflow::StopWhenFull;
  TraceStorage_ = NULL;
  TraceCapacity_ = 0;
  TraceCount_ = 0;
  TraceHead_ = 0;
  TraceDropped_ = 0;
  TraceSink_ = NULL;
  TraceSinkContext_ = NULL;
  DelayUnits_ = 0;
  RegisterCalls_ = 0;
  LastRegisterAccessStamp_ = 0;

  PCI_TYPE00 &Header = *reinterpret_cast<PCI_TYPE00 *>(Config_);
  Header.Hdr.VendorId = Identity.VendorId;
  Header.Hdr.DeviceId = Identity.DeviceId;
  Header.Hdr.RevisionID = Identity.RevisionId;
  // The class code is stored low byte first: 0x030000 would become the bytes 00, 00, 03.
  Header.Hdr.ClassCode[0] = (UINT8)Identity.ClassCode;
  Header.Hdr.ClassCode[1] = (UINT8)(Identity.ClassCode >> 8);
  Header.Hdr.ClassCode[2] = (UINT8)(Identity.ClassCode >> 16);
  Header.Hdr.HeaderType = 0;
  // Two 32-bit memory BARs, so that PCI I/O's BAR indexes 0 and 1 are the frame buffer and the
  // registers; the frame buffer is prefetchable.
  Header.Device.Bar[0] = ((UINT32)BarAddress(TX410_FRAME_BUFFER_BAR) & ~0xFu) | 0x8u;
  // The low four bits of a memory BAR are flags; all clear means 32-bit and not prefetchable.
  Header.Device.Bar[1] = (UINT32)BarAddress(TX410_REGISTER_BAR) & ~0xFu;
  Header.Device.SubsystemVendorID = Identity.SubsystemVendorId;
  Header.Device.SubsystemID = Identity.SubsystemId;
  // Pin value 1 stands for INTA#.
  Header.Device.InterruptPin = 1;
}

void Tx410Device::ConfigRead(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                             VOID *Buffer) const {
  UINT8 *Out = static_cast<UINT8 *>(Buffer);
  ForEachElement(Width, Count, [&](UINT64 RegionOffset, UINT64 BufferOffset, UINT64 Bytes) {
    __builtin_memcpy(Out + BufferOffset, Config_ + Offset + RegionOffset, Bytes);
  });
}

void Tx410Device::ConfigWrite(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                              const VOID *Buffer) {
  const UINT8 *In = static_cast<const UINT8 *>(Buffer);
  ForEachElement(Width, Count, [&](UINT64 RegionOffset, UINT64 BufferOffset, UINT64 Bytes) {
    // The filter works on bytes, so one access may be stored in part: a 4-byte write at 0x04
    // changes the two command bytes and leaves the status bytes at 0x06 and 0x07 alone.
    for (UINT64 B = 0; B < Bytes; B++) {
      const UINT32 At = (UINT32)(Offset + RegionOffset + B);
      if (IsWritableConfigByte(At)) {
        Config_[At] = In[BufferOffset + B];
      }
    }
  });
}

// Builds the command register from zero, so a decode missing from Attributes is switched off and
// other command bits are cleared. Memory plus bus master gives 0x6.
void Tx410Device::SetCommandFromAttributes(UINT64 Attributes) {
  UINT16 Command = 0;
  if (Attributes & EFI_PCI_IO_ATTRIBUTE_IO) {
    Command |= 0x1;
  }
  if (Attributes & EFI_PCI_IO_ATTRIBUTE_MEMORY) {
    Command |= 0x2;
  }
  if (Attributes & EFI_PCI_IO_ATTRIBUTE_BUS_MASTER) {
    Command |= 0x4;
  }
  reinterpret_cast<PCI_TYPE00 *>(Config_)->Hdr.Command = Command;
}

// The answer comes from the real pointers, not from Config_, so a configuration write to a BAR
// does not move it. An unknown BAR gives 0.
UINT64 Tx410Device::BarAddress(UINT8 Bar) const {
  if (Bar == TX410_FRAME_BUFFER_BAR) {
    return (UINT64)(UINTN)FrameBuffer_;
  }
  if (Bar == TX410_REGISTER_BAR) {
    return (UINT64)(UINTN)Registers_;
  }
  return 0;
}

void Tx410Device::MemRead(UINT8 Bar, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT64 Offset, UINTN Count,
                          VOID *Buffer) {
  UINT8 *Out = static_cast<UINT8 *>(Buffer);
  const UINT64 Bytes = WidthBytes(Width);
  if (Bar == TX410_FRAME_BUFFER_BAR) {
    // Pending pages must hold their fill before the memory is read directly. A FIFO access stays
    // on one element, so its range does not grow with Count.
    CompleteFills(Offset, IsFifoWidth(Width) ? Bytes : Count * Bytes);
    const UINT8 *Source = FrameBuffer_ + Offset;
    if (TraceOn_) {
      Record(TraceKind::Read, Bar, Width, Offset, Count, Count ? LoadElement(Source, Bytes) : 0);
    }
    // The plain widths come first in the enumeration, so this comparison separates them from the
    // FIFO and fill widths.
    if (Width <= EfiPciIoWidthUint64) {
      __builtin_memcpy(Out, Source, Count * Bytes);
    } else if (IsFillWidth(Width)) {
      // Every element lands in the one buffer element: the last one read stays.
      if (Count) {
        __builtin_memcpy(Out, Source + (Count - 1) * Bytes, Bytes);
      }
    } else {
      // A FIFO read of the frame buffer has no side effect, so the same element is copied into
      // each buffer slot.
      for (UINTN I = 0; I < Count; I++) {
        __builtin_memcpy(Out + I * Bytes, Source, Bytes);
      }
    }
    return;
  }
  // Counted once per call, before the loop, so a call with Count 0 counts too.
  RegisterCalls_++;
  // The traced value is caught during the loop. Reading the register again for the record could
  // use up a pending HDMI read or advance the toggling vertical sync.
  UINT64 First = 0;
  ForEachElement(Width, Count, [&](UINT64 RegionOffset, UINT64 BufferOffset, UINT64 Size) {
    const UINT64 Value = RegisterReadElement(Offset + RegionOffset, Size);
    // Both offsets are 0 for the first element alone, whatever the width, since at least one side
    // steps.
    if (RegionOffset == 0 && BufferOffset == 0) {
      First = Value;
    }
    StoreElement(Out + BufferOffset, Size, Value);
  });
  if (TraceOn_) {
    Record(TraceKind::Read, Bar, Width, Offset, Count, Count ? First : 0);
  }
}

void Tx410Device::MemWrite(UINT8 Bar, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT64 Offset, UINTN Count,
                           const VOID *Buffer) {
  const UINT8 *In = static_cast<const UINT8 *>(Buffer);
  const UINT64 Bytes = WidthBytes(Width);
  // The value is taken from the caller's buffer, so recording touches no device state. Count 0
  // records 0 without reading the buffer.
  if (TraceOn_) {
    Record(TraceKind::Write, Bar, Width, Offset, Count, Count ? LoadElement(In, Bytes) : 0);
  }
  if (Bar == TX410_FRAME_BUFFER_BAR) {
    // When DeferFill returns false it has changed nothing, and the fill is stored at once below.
    if (IsFillWidth(Width) && DeferFill(Width, Offset, Count, In)) {
      return;
    }
    // Older pending fills have to land before the new bytes. Completed later, they would overwrite
    // what is written here.
    CompleteFills(Offset, IsFifoWidth(Width) ? Bytes : Count * Bytes);
    UINT8 *Destination = FrameBuffer_ + Offset;
    if (Width <= EfiPciIoWidthUint64) {
      __builtin_memcpy(Destination, In, Count * Bytes);
    } else if (IsFillWidth(Width)) {
      StoreRepeated(Destination, Count * Bytes, RepeatedElement(Width, In));
    } else if (Count) {
      // Every element goes to the one location: the last one written stays.
      __builtin_memcpy(Destination, In + (Count - 1) * Bytes, Bytes);
    }
    return;
  }
  RegisterCalls_++;
  ForEachElement(Width, Count, [&](UINT64 RegionOffset, UINT64 BufferOffset, UINT64 Size) {
    RegisterWriteElement(Offset + RegionOffset, Size, LoadElement(In + BufferOffset, Size));
  });
}

void Tx410Device::MemCopy(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 DestinationBar, UINT64 DestinationOffset,
                          UINT8 SourceBar, UINT64 SourceOffset, UINTN Count) {
  const UINT64 Bytes = WidthBytes(Width);
  if (DestinationBar == TX410_FRAME_BUFFER_BAR && SourceBar == TX410_FRAME_BUFFER_BAR) {
    // The source must hold its real bytes before the move, and the destination must have no fill
    // left that would later overwrite the copy.
    CompleteFills(SourceOffset, Count * Bytes);
    CompleteFills(DestinationOffset, Count * Bytes);
    if (TraceOn_) {
      // Both records are made before the move, because an overlapping destination may overwrite
      // the first source element.
      Record(TraceKind::Read, SourceBar, Width, SourceOffset, Count,
             Count ? LoadElement(FrameBuffer_ + SourceOffset, Bytes) : 0);
      Record(TraceKind::Write, DestinationBar, Width, DestinationOffset, Count,
             Count ? LoadElement(FrameBuffer_ + SourceOffset, Bytes) : 0);
    }
    __builtin_memmove(FrameBuffer_ + DestinationOffset, FrameBuffer_ + SourceOffset, Count * Bytes);
    return;
  }
  // Element by element, backwards when the destination lies above an overlapping source.
  const bool Backwards = DestinationBar == SourceBar && DestinationOffset > SourceOffset;
  // The single-element calls below would each leave a record, so tracing is off during the loop
  // and two records for the whole copy follow.
  const bool WasTracing = TraceOn_;
  TraceOn_ = false;
  UINT64 First = 0;
  for (UINTN Step = 0; Step < Count; Step++) {
    // Copying three 4-byte elements from 0 to 4 runs I = 2, 1, 0, so element 1 is read before
    // element 0 is written over it.
    const UINTN I = Backwards ? Count - 1 - Step : Step;
    UINT64 Value = 0;
    // Each pass is a memory call of its own, so RegisterCalls_ rises per element for each side
    // that is the register BAR.
    MemRead(SourceBar, Width, SourceOffset + I * Bytes, 1, &Value);
    MemWrite(DestinationBar, Width, DestinationOffset + I * Bytes, 1, &Value);
    // Element 0 is the one to record, though a backward copy reaches it last.
    if (I == 0) {
      First = Value;
    }
  }
  TraceOn_ = WasTracing;
  if (TraceOn_) {
    Record(TraceKind::Read, SourceBar, Width, SourceOffset, Count, First);
    Record(TraceKind::Write, DestinationBar, Width, DestinationOffset, Count, First);
  }
}

void Tx410Device::NoteRegisterStore(UINT64 Offset, UINT64 Bytes) {
  RegisterStores_++;
  // An element has at most 8 bytes, so its first and last byte name every page it touches: 8 bytes
  // at 4092 mark pages 0 and 1.
  RegisterPagesStored_[Offset / REGISTER_PAGE_BYTES] = 1;
  RegisterPagesStored_[(Offset + Bytes - 1) / REGISTER_PAGE_BYTES] = 1;
}

void Tx410Device::CopyChipStateFrom(const Tx410Device &Other) {
  // The serial is given before the comparison below, so a CopiedFromSerial_ of 0, meaning no
  // earlier copy, cannot match.
  if (Other.Serial_ == 0) {
    Other.Serial_ = ++gDeviceSerials;
  }
  // Equal serial and store count mean the source registers are as they were at the last copy; then
  // only pages stored into on this side can differ. Any path that changes Registers_ must
  // therefore call NoteRegisterStore or raise the count itself.
  const bool Unchanged = CopiedFromSerial_ == Other.Serial_ && CopiedFromStores_ == Other.RegisterStores_;
  for (UINTN Page = 0; Page < sizeof(RegisterPagesStored_); Page++) {
    if (!Unchanged || RegisterPagesStored_[Page]) {
      __builtin_memcpy(reinterpret_cast<UINT8 *>(Registers_) + Page * REGISTER_PAGE_BYTES,
                       reinterpret_cast<const UINT8 *>(Other.Registers_) + Page * REGISTER_PAGE_BYTES,
                       REGISTER_PAGE_BYTES);
    }
  }
  __builtin_memset(RegisterPagesStored_, 0, sizeof(RegisterPagesStored_));
  RegisterStores_++;  // a device that copies from this one must copy everything again
  CopiedFromSerial_ = Other.Serial_;
  CopiedFromStores_ = Other.RegisterStores_;
  // The HDMI and configuration bytes have no change tracking, so they are copied in full each
  // time.
  __builtin_memcpy(Hdmi_, Other.Hdmi_, sizeof(Hdmi_));
  __builtin_memcpy(Config_, Other.Config_, sizeof(Config_));
  HdmiReadPending_ = Other.HdmiReadPending_;
  HdmiReadIndex_ = Other.HdmiReadIndex_;
  VsyncSignal_ = Other.VsyncSignal_;
  VsyncStatusFlag_ = Other.VsyncStatusFlag_;
  VsyncReadsPerFrame_ = Other.VsyncReadsPerFrame_;
  VsyncReadInFrame_ = Other.VsyncReadInFrame_;
  VsyncStatusSet_ = Other.VsyncStatusSet_;
  // The context is copied as a pointer, so both devices then use the same clock state, which must
  // stay valid for both.
  Clock_ = Other.Clock_;
  ClockContext_ = Other.ClockContext_;
}

void Tx410Device::DeferLargeFills(UINT64 *Patterns, UINT8 *Pending) {
  // Pending pages are completed while the old arrays are still in place, since their patterns are
  // found there.
  CompleteFills(0, FrameBufferSize_);
  FillPatterns_ = Patterns;
  // FillPending_ alone tells DeferFill whether deferral is on, so it becomes NULL whenever
  // Patterns is.
  FillPending_ = Patterns != NULL ? Pending : NULL;
  if (FillPending_ != NULL) {
    // The state bytes must start as FillDone. The patterns need no clearing, as an entry is
    // written before its page is marked as using it.
    __builtin_memset(FillPending_, 0, FillPageCount(FrameBufferSize_));
  }
}

namespace {

// The fill's repeated element as seen from a byte Distance bytes after the fill's start.
UINT64 PatternFrom(UINT64 Repeated, UINT64 ElementBytes, UINT64 Distance) {
  const UINT64 Phase = Distance % ElementBytes;
  // Rotates the pattern so that the byte at Distance comes first. For 0x4433221144332211 and
  // distance 1 the result is 0x1144332211443322, whose lowest byte is 0x22. Phase 0 is kept apart
  // because a shift by 64 is undefined.
  return Phase == 0 ? Repeated : (Repeated >> (8 * Phase)) | (Repeated << (64 - 8 * Phase));
}

}  // namespace

void Tx410Device::CompletePendingPages(UINT64 Offset, UINT64 Bytes) const {
  // Compares with the room left instead of adding first, so a huge Bytes cannot overflow. Offset
  // must not lie beyond the frame buffer.
  const UINT64 End = Bytes > FrameBufferSize_ - Offset ? FrameBufferSize_ : Offset + Bytes;
  // Works on whole pages, even those the range only touches: 4000 bytes from 5000 end at 9000 and
  // complete pages 1 and 2.
  for (UINT64 Page = Offset / FILL_PAGE_BYTES; Page * FILL_PAGE_BYTES < End; Page++) {
    if (FillPending_[Page] == FillDone) {
      continue;
    }
    const UINT64 Start = Page * FILL_PAGE_BYTES;
    const UINT64 Room = FrameBufferSize_ - Start;
    const UINT64 Pattern =
        FillPending_[Page] == FillWithWholePattern ? WholeFillPattern_ : FillPatterns_[Page];
    StoreRepeated(FrameBuffer_ + Start, Room < FILL_PAGE_BYTES ? Room : FILL_PAGE_BYTES, Pattern);
    // Marked done in a const method: pending fills are a hidden delay, so reading through a const
    // device may settle them. PendingPages_ must fall with each page, as CompleteFills trusts it.
    FillPending_[Page] = FillDone;
    PendingPages_--;
  }
}

bool Tx410Device::DeferFill(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT64 Offset, UINTN Count,
                            const VOID *Element) {
  const UINT64 Bytes = WidthBytes(Width);
  const UINT64 Total = Count * Bytes;
  // Two pages' worth of bytes contain at least one whole page at any Offset, so HeadEnd lies below
  // TailStart from here on.
  if (FillPending_ == NULL || Total < 2 * FILL_PAGE_BYTES) {
    return false;
  }
  const UINT64 Repeated = RepeatedElement(Width, Element);
  const UINT64 End = Offset + Total;
  // Rounds the start up and the end down to pages. A fill of 10000 bytes at 1000 ends at 11000:
  // HeadEnd is 4096 and TailStart 8192, so page 1 is deferred, with 3096 bytes stored before it
  // and 2808 after.
  const UINT64 HeadEnd = (Offset + FILL_PAGE_BYTES - 1) / FILL_PAGE_BYTES * FILL_PAGE_BYTES;
  const UINT64 TailStart = End / FILL_PAGE_BYTES * FILL_PAGE_BYTES;
  // The bytes outside whole pages are stored now, into pages completed first.
  CompleteFills(Offset, HeadEnd - Offset);
  FillPattern(FrameBuffer_ + Offset, HeadEnd - Offset, Repeated);
  CompleteFills(TailStart, End - TailStart);
  // The tail may begin in the middle of an element when Offset is not a multiple of the element
  // size, so its pattern is turned to match.
  FillPattern(FrameBuffer_ + TailStart, End - TailStart, PatternFrom(Repeated, Bytes, TailStart - Offset));
  // Pages lie a multiple of every element size apart, so every whole page starts at the same
  // place in the pattern.
  static_assert(FILL_PAGE_BYTES % 8 == 0, "a page holds whole elements of every width");
  const UINT64 PagePattern = PatternFrom(Repeated, Bytes, HeadEnd - Offset);
  const UINT64 FirstPage = HeadEnd / FILL_PAGE_BYTES;
  const UINT64 EndPage = TailStart / FILL_PAGE_BYTES;
  if (FirstPage == 0 && EndPage == FrameBufferSize_ / FILL_PAGE_BYTES) {
    // A clear of the whole frame buffer: one pattern for all its pages, and no page pending
    // from before lies outside them (a part page is never deferred).
    WholeFillPattern_ = PagePattern;
    __builtin_memset(FillPending_, FillWithWholePattern, EndPage);
    // Set, not added: earlier pending pages are all among these and their old patterns are
    // replaced.
    PendingPages_ = (UINTN)EndPage;
    return true;
  }
  // A page already waiting just gets the new pattern and must not be counted twice. If pages 1 to
  // 4 are filled while 2 and 3 wait, PendingPages_ grows by 2.
  UINTN AlreadyPending = 0;
  for (UINT64 Page = FirstPage; Page < EndPage; Page++) {
    FillPatterns_[Page] = PagePattern;
    AlreadyPending += FillPending_[Page] != FillDone;
  }
  // Pages outside this range that wait for the whole-buffer pattern keep it, since
  // WholeFillPattern_ is not touched here.
  __builtin_memset(FillPending_ + FirstPage, FillWithPagePattern, EndPage - FirstPage);
  PendingPages_ += (UINTN)(EndPage - FirstPage) - AlreadyPending;
  return true;
}

// Aligned 32-bit accesses are register accesses with the chip's side effects; 64-bit ones
// are two of them, low word first; narrower or unaligned ones reach the storage alone.
UINT64 Tx410Device::RegisterReadElement(UINT64 Offset, UINT64 Bytes) {
  if (Bytes == 4 && (Offset & 3) == 0) {
    return RegisterRead32(Offset);
  }
  if (Bytes == 8 && (Offset & 7) == 0) {
    // A statement of its own fixes the order, because the operands of | may be evaluated in either
    // order and register reads can have side effects.
    const UINT64 Low = RegisterRead32(Offset);
    return Low | ((UINT64)RegisterRead32(Offset + 4) << 32);
  }
  LastRegisterAccessStamp_ = ++gRegisterAccessClock;
  return LoadElement(reinterpret_cast<const UINT8 *>(Registers_) + Offset, Bytes);
}

void Tx410Device::RegisterWriteElement(UINT64 Offset, UINT64 Bytes, UINT64 Value) {
  if (Bytes == 4 && (Offset & 3) == 0) {
    RegisterWrite32(Offset, (UINT32)Value);
    return;
  }
  if (Bytes == 8 && (Offset & 7) == 0) {
    RegisterWrite32(Offset, (UINT32)Value);
    RegisterWrite32(Offset + 4, (UINT32)(Value >> 32));
    return;
  }
  LastRegisterAccessStamp_ = ++gRegisterAccessClock;
  // Stores that bypass RegisterWrite32 must be noted too, or CopyChipStateFrom would miss them.
  NoteRegisterStore(Offset, Bytes);
  StoreElement(reinterpret_cast<UINT8 *>(Registers_) + Offset, Bytes, Value);
}

// Status bits are worked into the returned word and not stored, so PeekRegister still shows the
// word last stored.
UINT32 Tx410Device::RegisterRead32(UINT64 Offset) {
  LastRegisterAccessStamp_ = ++gRegisterAccessClock;
  const UINT32 Stored = Registers_[Offset / 4];
  switch (Offset) {
    case HDMI_PORT::Offset:
      if (HdmiReadPending_) {
        // The latch serves one read; the next one returns the stored port word again. The byte is
        // fetched now, so a change to it after the strobe is seen.
        HdmiReadPending_ = false;
        return HDMI_PORT::Data::Put(Hdmi_[HdmiReadIndex_]) | HDMI_PORT::Index::Put(HdmiReadIndex_);
      }
      return Stored;
    case VSYNC_STATUS::Offset:
      return (Stored & ~VSYNC_STATUS::VsyncFlag::Mask) |
             VSYNC_STATUS::VsyncFlag::Put(VsyncStatusSet_ ? 1 : 0);
    case DC0_CONTROL::Offset: {
      const bool Running = ENABLE_CONTROL::VsyncWaitEnable::Get(Registers_[ENABLE_CONTROL::Offset / 4]) &&
                           DC0_CONTROL::Bit8::Get(Stored);
      if (!Running) {
        return Stored;
      }
      if (VsyncSignal_ == VsyncSignal::Clocked) {
        // The timing is decoded from the registers on each read, so a new mode takes effect
        // without any notice to this code.
        const ChannelTiming Timing =
            DecodeChannelTiming(Registers_[PLL_CONTROL::Offset / 4], Registers_[DC0_HTOTAL::Offset / 4],
                                Registers_[DC0_VTOTAL::Offset / 4], Registers_[DC0_VSYNC::Offset / 4]);
        if (Clock_ == NULL || !Timing.Valid) {
          return Stored;
        }
        const UINT32 High = InVerticalSync(Timing, Clock_(ClockContext_)) ? 1 : 0;
        return (Stored & ~DC0_CONTROL::VsyncStatus::Mask) | DC0_CONTROL::VsyncStatus::Put(High);
      }
      if (VsyncSignal_ != VsyncSignal::Toggling) {
        return Stored;
      }
      // With 8 reads per frame, reads 0 to 3 give 0 and reads 4 to 7 give 1; an odd 3 gives one
      // low and two high.
      const UINT32 High = VsyncReadInFrame_ >= VsyncReadsPerFrame_ / 2 ? 1 : 0;
      VsyncReadInFrame_ = (VsyncReadInFrame_ + 1) % VsyncReadsPerFrame_;
      return (Stored & ~DC0_CONTROL::VsyncStatus::Mask) | DC0_CONTROL::VsyncStatus::Put(High);
    }
    default:
      return Stored;
  }
}

void Tx410Device::RegisterWrite32(UINT64 Offset, UINT32 Value) {
  LastRegisterAccessStamp_ = ++gRegisterAccessClock;
  NoteRegisterStore(Offset, 4);
  // The word is stored as written, strobe bits included, before its side effects run.
  Registers_[Offset / 4] = Value;
  switch (Offset) {
    case HDMI_PORT::Offset: {
      const UINT8 Index = (UINT8)HDMI_PORT::Index::Get(Value);
      if (HDMI_PORT::WriteStrobe::Get(Value)) {
        Hdmi_[Index] = (UINT8)HDMI_PORT::Data::Get(Value);
      }
      if (HDMI_PORT::ReadStrobe::Get(Value)) {
        HdmiReadPending_ = true;
        HdmiReadIndex_ = Index;
      }
      break;
    }
    case VSYNC_STATUS::Offset:
      // Any other value written clears the status, as does the poll word when the flag is set to
      // NeverSets.
      VsyncStatusSet_ = Value == VSYNC_STATUS::PollWord && VsyncStatusFlag_ == VsyncStatusFlag::SetsAfterPoll;
      break;
    default:
      break;
  }
}

void Tx410Device::SetVsyncReadsPerFrame(UINT32 Reads) {
  // Below 2 the signal could not toggle: with 1 read per frame the half is 0 and each read would
  // be high, and 0 would divide by zero.
  VsyncReadsPerFrame_ = Reads < 2 ? 2 : Reads;
  VsyncReadInFrame_ = 0;
}

UINT32 Tx410Device::PeekRegister(UINT64 Offset) const {
  // The offset wraps at the end of the register file, so an offset beyond it still lands on a
  // valid word.
  return Registers_[(Offset / 4) % (sizeof(Registers_) / 4)];
}

void Tx410Device::PokeRegister(UINT64 Offset, UINT32 Value) {
  const UINT64 Index = (Offset / 4) % (sizeof(Registers_) / 4);
  // The store must be noted so that later copies see it, but the access clock and the register
  // side effects are left out.
  NoteRegisterStore(Index * 4, 4);
  Registers_[Index] = Value;
}

void Tx410Device::SetTraceBuffer(Tx410TraceRecord *Storage, UINTN Capacity, TraceOverflow Overflow) {
  TraceStorage_ = Storage;
  // A capacity of 0 is what Append takes as having no buffer, so NULL storage forces it.
  TraceCapacity_ = Storage ? Capacity : 0;
  TraceOverflow_ = Overflow;
  // Count and head refer to the old storage and would be wrong for the new one.
  ClearTrace();
}

void Tx410Device::SetTraceSink(Tx410TraceSink Sink, VOID *Context) {
  TraceSink_ = Sink;
  TraceSinkContext_ = Context;
}

const Tx410TraceRecord &Tx410Device::TraceAt(UINTN Index) const {
  // Index must be below TraceCount(); with no buffer the capacity is 0 and the remainder
  // undefined.
  return TraceStorage_[(TraceHead_ + Index) % TraceCapacity_];
}

void Tx410Device::ClearTrace() {
  TraceCount_ = 0;
  TraceHead_ = 0;
  TraceDropped_ = 0;
}

void Tx410Device::NoteDelay(UINT8 Units) {
  // The total grows even while tracing is off.
  DelayUnits_ += Units;
  if (TraceOn_) {
    Append(Tx410TraceRecord::DelayOf(Units));
  }
}

void Tx410Device::NotePhase(UINT8 Phase) {
  if (TraceOn_) {
    Append(Tx410TraceRecord::PhaseMarker(Phase));
  }
}

void Tx410Device::Record(TraceKind Kind, UINT8 Bar, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT64 Offset,
                         UINT64 Count, UINT64 Value) {
  Append(Tx410TraceRecord(Kind, Bar, Width, Offset, Count, Value));
}

void Tx410Device::Append(const Tx410TraceRecord &Entry) {
  // The sink comes first and also receives records that the buffer then drops.
  if (TraceSink_) {
    TraceSink_(TraceSinkContext_, Entry);
  }
  if (TraceCapacity_ == 0) {
    return;
  }
  if (TraceCount_ < TraceCapacity_) {
    TraceStorage_[(TraceHead_ + TraceCount_) % TraceCapacity_] = Entry;
    TraceCount_++;
  } else if (TraceOverflow_ == TraceOverflow::Ring) {
    // In a full ring the head slot holds the oldest record. With capacity 4, the fifth record
    // replaces the first in slot 0 and the head moves to 1, where the second is now the oldest.
    TraceStorage_[TraceHead_] = Entry;
    TraceHead_ = (TraceHead_ + 1) % TraceCapacity_;
    TraceDropped_++;
  } else {
    TraceDropped_++;
  }
}

ScanoutSource ScanoutSourceOf(const Tx410Device &Device) {
  // Static members convert to plain function pointers, with the device passed as the untyped
  // context.
  struct Peek {
    static UINT32 Register(const void *Context, UINT64 Offset) {
      return static_cast<const Tx410Device *>(Context)->PeekRegister(Offset);
    }
    static UINT8 Hdmi(const void *Context, UINT8 Index) {
      return static_cast<const Tx410Device *>(Context)->PeekHdmi(Index);
    }
  };
  // FrameBuffer() completes the fills pending at this moment; a fill deferred later is not in that
  // memory until something completes it. The device must outlive the returned view.
  return ScanoutSource{&Device, Peek::Register, Peek::Hdmi, Device.FrameBuffer(), Device.FrameBufferSize()};
}

}  // namespace tx410
