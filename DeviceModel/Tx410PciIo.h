// EFI_PCI_IO_PROTOCOL for one Tx410Device, with the checks and results of the UEFI PCI I/O
// contract, the function's attributes, call counting and failures on demand.
//
// The protocol is the first member, so an interface pointer handed to a driver leads back to
// its Tx410PciIo. Like the device, the object has no constructor: Initialize it in place.
#pragma once

#include "Protocol/PciIo.h"
#include "Tx410Device.h"

namespace tx410 {

// The attributes a TX410 function supports unless told otherwise: I/O, memory and bus-master
// decode, the VGA memory, I/O and palette ranges (10-bit decode), write combining.
constexpr UINT64 TX410_DEFAULT_SUPPORTED_ATTRIBUTES =
    EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER |
    EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_IO | EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO |
    EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE;

// The legacy VGA ranges, which a PCI bus driver grants to one adapter of the machine only.
constexpr UINT64 VGA_DECODE_ATTRIBUTES =
    EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_IO | EFI_PCI_IO_ATTRIBUTE_VGA_IO_16 |
    EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO | EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO_16;

// Every member of the protocol; Attributes is split by its operation.
enum class PciIoOperation : UINT8 {
  PollMem,
  PollIo,
  MemRead,
  MemWrite,
  IoRead,
  IoWrite,
  PciRead,
  PciWrite,
  CopyMem,
  Map,
  Unmap,
  AllocateBuffer,
  FreeBuffer,
  Flush,
  GetLocation,
  AttributesGet,
  AttributesSet,
  AttributesEnable,
  AttributesDisable,
  AttributesSupported,
  AttributesInvalid,  // an operation code outside the enumeration
  GetBarAttributes,
  SetBarAttributes,
  Count
};
constexpr UINTN PCI_IO_OPERATION_COUNT = (UINTN)PciIoOperation::Count;
const CHAR8 *PciIoOperationName(PciIoOperation Operation);

// Called for every access that a BAR (or the configuration space) does not cover, before it
// is refused; Bar is 0xFF for the configuration space.
typedef void (*Tx410OutOfRangeHook)(VOID *Context, PciIoOperation Operation, UINT8 Bar, UINT64 Offset,
                                    EFI_PCI_IO_PROTOCOL_WIDTH Width, UINTN Count);
constexpr UINT8 CONFIG_SPACE_BAR = 0xFF;
constexpr UINT8 ANY_BAR = 0xFE;

struct PciLocation {
  UINTN Segment;
  UINTN Bus;
  UINTN Device;
  UINTN Function;
};

class Tx410PciIo {
 public:
  void Initialize(Tx410Device *Device, UINT64 SupportedAttributes, const PciLocation &Location);

  EFI_PCI_IO_PROTOCOL *Protocol() { return &Protocol_; }
  // The object behind an interface that Initialize filled.
  static Tx410PciIo *FromProtocol(EFI_PCI_IO_PROTOCOL *This);
  Tx410Device &Device() { return *Device_; }
  const PciLocation &Location() const { return Location_; }

  // ---- Attributes ----
  UINT64 SupportedAttributes() const { return Supported_; }
  void SetSupportedAttributes(UINT64 Supported) { Supported_ = Supported; }
  UINT64 CurrentAttributes() const { return Current_; }
  // Attributes another adapter holds (VGA_DECODE_ATTRIBUTES beside a VGA that owns them): a Set
  // or Enable that asks for any of them is refused with EFI_UNSUPPORTED and changes nothing, as
  // the PCI bus driver refuses them; they stay supported. 0 frees them.
  void SetAttributesHeldElsewhere(UINT64 Held) { HeldElsewhere_ = Held; }
  UINT64 AttributesHeldElsewhere() const { return HeldElsewhere_; }

  // ---- BAR descriptors ----
  // GetBarAttributes hands out a pool copy of exactly these Size bytes for every BAR instead
  // of the BAR's own descriptors (a function whose firmware describes it wrongly); NULL goes
  // back to the real ones. Bytes must stay valid while set.
  void SetResourceDescriptors(const UINT8 *Bytes, UINTN Size) {
    Descriptors_ = Bytes;
    DescriptorsSize_ = Size;
  }

  // ---- Counting ----
  UINT64 CallCount() const { return Calls_; }  // every call of every member
  UINT64 CallCount(PciIoOperation Operation) const { return CallsByOperation_[(UINTN)Operation]; }
  void ResetCallCounts();

  // ---- Failures on demand: the call returns Status without doing anything ----
  // The Nth call from now (1 = the next), of any member; 0 cancels.
  void FailNthCall(UINT64 Nth, EFI_STATUS Status);
  // Calls of Operation (on Bar, or ANY_BAR, for the BAR accesses): the first Skip of them go
  // through, then Times of them fail (0: every one from then on). FailOperation with
  // Status EFI_SUCCESS cancels.
  void FailOperation(PciIoOperation Operation, EFI_STATUS Status, UINT8 Bar = ANY_BAR, UINT64 Skip = 0,
                     UINT64 Times = 0);
  void CancelFailures();
  UINT64 InjectedFailureCount() const { return InjectedFailures_; }

  // ---- Accesses outside a BAR ----
  void SetOutOfRangeHook(Tx410OutOfRangeHook Hook, VOID *Context);
  UINT64 OutOfRangeCount() const { return OutOfRangeAccesses_; }

 private:
  void CountCall(PciIoOperation Operation) {
    Calls_++;
    CallsByOperation_[(UINTN)Operation]++;
  }
  // Counts the call and tells whether an injected failure replaces it (Status set).
  // Inline, since every frame-buffer line of a Blt passes here: while nothing is injected
  // it only counts.
  bool Intercept(PciIoOperation Operation, UINT8 Bar, EFI_STATUS *Status) {
    CountCall(Operation);
    return FaultsArmed_ && InjectFailure(Operation, Bar, Status);
  }
  bool InjectFailure(PciIoOperation Operation, UINT8 Bar, EFI_STATUS *Status);
  // A Blt's line: a plain (Uint8..Uint64) or fill width on the frame buffer, inside it, no
  // larger than QUICK_LINE_MAX_BYTES, with nothing injected or traced and no fill deferred. Such a call needs
  // no more than counting and the copy or stores, and MemRead and MemWrite do them inline, without calling
  // anything. Longer fills (the mode set's clear) go to the library's memset, which beats a store loop from
  // about 8 KiB on, as it need not read the cache lines it overwrites. The element limit is a shift by the
  // width's size code, as a division would cost more than the rest of the test.
  static constexpr UINT64 QUICK_LINE_MAX_BYTES = 8 * 1024;
  __attribute__((always_inline)) bool IsQuickLine(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset,
                                                  UINTN Count, const VOID *Buffer) const {
    const UINT64 Size = Device_->FrameBufferSize();
    return !FaultsArmed_ && Bar == TX410_FRAME_BUFFER_BAR &&
           ((UINT32)Width <= EfiPciIoWidthUint64 || IsFillWidth(Width)) && Buffer != NULL &&
           !Device_->TraceEnabled() && Device_->FillsComplete() &&
           Count <= (QUICK_LINE_MAX_BYTES >> ((UINT32)Width & 3)) && Size != 0 &&
           AccessFits(Size, Width, Offset, Count);
  }
  // A register access as the driver makes them: one aligned 32-bit element of BAR 1, with
  // nothing injected into it (a rule for the frame buffer alone leaves it alone) and nothing
  // traced. MemReadChecked and MemWriteChecked hand it to the register file at once, skipping
  // the general checks and the element loop it would pass.
  __attribute__((always_inline)) bool IsQuickRegister(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar,
                                                      UINT64 Offset, UINTN Count, const VOID *Buffer) const {
    const bool FaultsReachRegisters =
        FaultsArmed_ && (FailNthRemaining_ != 0 || FailOperationBar_ != TX410_FRAME_BUFFER_BAR);
    return !FaultsReachRegisters && Bar == TX410_REGISTER_BAR && Width == EfiPciIoWidthUint32 && Count == 1 &&
           Buffer != NULL && (Offset & 3) == 0 && Offset < TX410_REGISTER_FILE_SIZE &&
           !Device_->TraceEnabled();
  }
  EFI_STATUS CheckMemAccess(PciIoOperation Operation, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar,
                            UINT64 Offset, UINTN Count, const VOID *Buffer);
  void NoteOutOfRange(PciIoOperation Operation, UINT8 Bar, UINT64 Offset, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                      UINTN Count);

  static EFI_STATUS EFIAPI PollMem(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                                   UINT64 Offset, UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64 *Result);
  static EFI_STATUS EFIAPI PollIo(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                                  UINT64 Offset, UINT64 Mask, UINT64 Value, UINT64 Delay, UINT64 *Result);
  static EFI_STATUS EFIAPI MemRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                                   UINT64 Offset, UINTN Count, VOID *Buffer);
  // MemRead for every call that is not a quick line.
  static EFI_STATUS EFIAPI MemReadChecked(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                          UINT8 BarIndex, UINT64 Offset, UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI MemWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                    UINT8 BarIndex, UINT64 Offset, UINTN Count, VOID *Buffer);
  // MemWrite for every call that is neither a quick fill nor a quick line.
  static EFI_STATUS EFIAPI MemWriteChecked(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                           UINT8 BarIndex, UINT64 Offset, UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI IoRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                                  UINT64 Offset, UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI IoWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                                   UINT64 Offset, UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                   UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI PciWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                    UINTN Count, VOID *Buffer);
  static EFI_STATUS EFIAPI CopyMem(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                   UINT8 DestBarIndex, UINT64 DestOffset, UINT8 SrcBarIndex, UINT64 SrcOffset,
                                   UINTN Count);
  static EFI_STATUS EFIAPI Map(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_OPERATION Operation,
                               VOID *HostAddress, UINTN *NumberOfBytes, EFI_PHYSICAL_ADDRESS *DeviceAddress,
                               VOID **Mapping);
  static EFI_STATUS EFIAPI Unmap(EFI_PCI_IO_PROTOCOL *This, VOID *Mapping);
  static EFI_STATUS EFIAPI AllocateBuffer(EFI_PCI_IO_PROTOCOL *This, UINT32 Type, UINT32 MemoryType,
                                          UINTN Pages, VOID **HostAddress, UINT64 Attributes);
  static EFI_STATUS EFIAPI FreeBuffer(EFI_PCI_IO_PROTOCOL *This, UINTN Pages, VOID *HostAddress);
  static EFI_STATUS EFIAPI Flush(EFI_PCI_IO_PROTOCOL *This);
  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *SegmentNumber, UINTN *BusNumber,
                                       UINTN *DeviceNumber, UINTN *FunctionNumber);
  static EFI_STATUS EFIAPI Attributes(EFI_PCI_IO_PROTOCOL *This,
                                      EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, UINT64 Attributes,
                                      UINT64 *Result);
  static EFI_STATUS EFIAPI GetBarAttributes(EFI_PCI_IO_PROTOCOL *This, UINT8 BarIndex, UINT64 *Supports,
                                            VOID **Resources);
  static EFI_STATUS EFIAPI SetBarAttributes(EFI_PCI_IO_PROTOCOL *This, UINT64 Attributes, UINT8 BarIndex,
                                            UINT64 *Offset, UINT64 *Length);

  EFI_PCI_IO_PROTOCOL Protocol_;  // first: FromProtocol relies on it
  Tx410Device *Device_;
  PciLocation Location_;
  UINT64 Supported_;
  UINT64 Current_;
  UINT64 HeldElsewhere_;

  UINT64 Calls_;
  UINT64 CallsByOperation_[PCI_IO_OPERATION_COUNT];

  bool FaultsArmed_;  // one test on the fast path while nothing is injected
  UINT64 FailNthRemaining_;
  EFI_STATUS FailNthStatus_;
  PciIoOperation FailOperation_;
  EFI_STATUS FailOperationStatus_;  // EFI_SUCCESS: no operation rule
  UINT8 FailOperationBar_;
  UINT64 FailOperationSkip_;
  UINT64 FailOperationTimes_;  // 0: unlimited
  UINT64 InjectedFailures_;

  Tx410OutOfRangeHook OutOfRangeHook_;
  VOID *OutOfRangeContext_;
  UINT64 OutOfRangeAccesses_;

  const UINT8 *Descriptors_;
  UINTN DescriptorsSize_;
};

}  // namespace tx410
