/*
 * Presents a Tx410Device as an EFI_PCI_IO_PROTOCOL, so that UEFI code can drive the model as it
 * would a PCI function. The static entry points recover their object from the protocol pointer,
 * give Intercept the chance to end the call with an injected status, check parameters and range,
 * and only then touch the device. MemRead and MemWrite try shorter paths first, which count the
 * call themselves and go straight to the device. Accesses outside a BAR or the configuration space
 * are counted and reported to an optional hook. Initialize has to run before the protocol is
 * handed out.
 */
#include "Tx410PciIo.h"

#include "IndustryStandard/Acpi.h"
#include "Library/MemoryAllocationLib.h"

namespace tx410 {

namespace {

// Indexed by the value of PciIoOperation, so the names must stand in the order of its enumerators.
// The assertion below catches a missing name but not two that are swapped.
constexpr const CHAR8 *OPERATION_NAMES[] = {
    "PollMem",
    "PollIo",
    "Mem.Read",
    "Mem.Write",
    "Io.Read",
    "Io.Write",
    "Pci.Read",
    "Pci.Write",
    "CopyMem",
    "Map",
    "Unmap",
    "AllocateBuffer",
    "FreeBuffer",
    "Flush",
    "GetLocation",
    "Attributes(Get)",
    "Attributes(Set)",
    "Attributes(Enable)",
    "Attributes(Disable)",
    "Attributes(Supported)",
    "Attributes(?)",
    "GetBarAttributes",
    "SetBarAttributes",
};
static_assert(sizeof(OPERATION_NAMES) / sizeof(OPERATION_NAMES[0]) == PCI_IO_OPERATION_COUNT,
              "a name for every operation");

// Marks a failure rule that never runs out; InjectFailure does not count it down.
constexpr UINT64 NO_LIMIT = ~0ull;
// PollMem's time-out: Delay is in 100 ns units, and each pass counts as one unit.
constexpr UINT64 POLL_MAX_PASSES = 1000000;

// Splits the single Attributes entry point into one kind per sub-operation, so each can be counted
// and made to fail on its own. An unknown value gets a kind too, because the interception comes
// before Attributes rejects it.
PciIoOperation AttributeOperationKind(EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation) {
  switch (Operation) {
    case EfiPciIoAttributeOperationGet:
      return PciIoOperation::AttributesGet;
    case EfiPciIoAttributeOperationSet:
      return PciIoOperation::AttributesSet;
    case EfiPciIoAttributeOperationEnable:
      return PciIoOperation::AttributesEnable;
    case EfiPciIoAttributeOperationDisable:
      return PciIoOperation::AttributesDisable;
    case EfiPciIoAttributeOperationSupported:
      return PciIoOperation::AttributesSupported;
    default:
      return PciIoOperation::AttributesInvalid;
  }
}

}  // namespace

const CHAR8 *PciIoOperationName(PciIoOperation Operation) {
  // The cast to an unsigned type lets one comparison cover both ends; Count itself already gives
  // "?".
  return (UINTN)Operation < PCI_IO_OPERATION_COUNT ? OPERATION_NAMES[(UINTN)Operation] : "?";
}

// Puts the object back to its starting state, whatever it held before. Device is kept as a pointer
// and used by later calls, so it must outlive this object.
void Tx410PciIo::Initialize(Tx410Device *Device, UINT64 SupportedAttributes, const PciLocation &Location) {
  Protocol_ = {};
  Protocol_.PollMem = PollMem;
  Protocol_.PollIo = PollIo;
  Protocol_.Mem.Read = MemRead;
  Protocol_.Mem.Write = MemWrite;
  Protocol_.Io.Read = IoRead;
  Protocol_.Io.Write = IoWrite;
  Protocol_.Pci.Read = PciRead;
  Protocol_.Pci.Write = PciWrite;
  Protocol_.CopyMem = CopyMem;
  Protocol_.Map = Map;
  Protocol_.Unmap = Unmap;
  Protocol_.AllocateBuffer = AllocateBuffer;
  Protocol_.FreeBuffer = FreeBuffer;
  Protocol_.Flush = Flush;
  Protocol_.GetLocation = GetLocation;
  Protocol_.Attributes = Attributes;
  Protocol_.GetBarAttributes = GetBarAttributes;
  Protocol_.SetBarAttributes = SetBarAttributes;
  Protocol_.RomSize = 0;
  Protocol_.RomImage = NULL;
  Device_ = Device;
  Location_ = Location;
  Supported_ = SupportedAttributes;
  Current_ = 0;
  HeldElsewhere_ = 0;
  // Brings the device in step with the empty attribute set, as Attributes does after each change.
  // Device_ must be set by now.
  Device_->SetCommandFromAttributes(Current_);
  ResetCallCounts();
  CancelFailures();
  // CancelFailures drops the rules but keeps this tally, so it is cleared separately.
  InjectedFailures_ = 0;
  OutOfRangeHook_ = NULL;
  OutOfRangeContext_ = NULL;
  OutOfRangeAccesses_ = 0;
  // With no descriptor list set, GetBarAttributes builds one from the BAR itself.
  Descriptors_ = NULL;
  DescriptorsSize_ = 0;
}

Tx410PciIo *Tx410PciIo::FromProtocol(EFI_PCI_IO_PROTOCOL *This) {
  // Callers hold only a pointer to Protocol_. The cast is right only while that is the first
  // member, so nothing may be placed before it.
  static_assert(offsetof(Tx410PciIo, Protocol_) == 0, "the interface leads back to its object");
  return reinterpret_cast<Tx410PciIo *>(This);
}

void Tx410PciIo::ResetCallCounts() {
  Calls_ = 0;
  for (UINTN I = 0; I < PCI_IO_OPERATION_COUNT; I++) {
    CallsByOperation_[I] = 0;
  }
}

// Nth counts down from this moment: 1 fails the next call offered to InjectFailure, and 0 disarms
// the rule. A new call replaces the earlier rule.
void Tx410PciIo::FailNthCall(UINT64 Nth, EFI_STATUS Status) {
  FailNthRemaining_ = Nth;
  FailNthStatus_ = Status;
  // FaultsArmed_ means that at least one of the two rules is pending. Code that changes either
  // rule must work it out again.
  FaultsArmed_ = FailNthRemaining_ != 0 || FailOperationStatus_ != EFI_SUCCESS;
}

// Lets Skip matching calls through, then fails the next Times of them, or all later ones when
// Times is 0. Skip 2 with Times 1 fails only the third match. There is one such rule at a time,
// and EFI_SUCCESS as Status switches it off.
void Tx410PciIo::FailOperation(PciIoOperation Operation, EFI_STATUS Status, UINT8 Bar, UINT64 Skip,
                               UINT64 Times) {
  FailOperation_ = Operation;
  FailOperationStatus_ = Status;
  FailOperationBar_ = Bar;
  FailOperationSkip_ = Skip;
  FailOperationTimes_ = Times == 0 ? NO_LIMIT : Times;
  FaultsArmed_ = FailNthRemaining_ != 0 || FailOperationStatus_ != EFI_SUCCESS;
}

void Tx410PciIo::CancelFailures() {
  FailNthRemaining_ = 0;
  FailNthStatus_ = EFI_SUCCESS;
  // Count is no real operation, so the idle rule names none.
  FailOperation_ = PciIoOperation::Count;
  FailOperationStatus_ = EFI_SUCCESS;
  FailOperationBar_ = ANY_BAR;
  FailOperationSkip_ = 0;
  FailOperationTimes_ = 0;
  FaultsArmed_ = false;
}

// Decides whether this call fails and uses up the rules as it goes. Status is written only when
// the result is true, so the caller must not read it otherwise.
bool Tx410PciIo::InjectFailure(PciIoOperation Operation, UINT8 Bar, EFI_STATUS *Status) {
  bool Fail = false;
  // The countdown moves for any operation and BAR: armed with 3 it goes 2, 1, 0 and the third call
  // fails. When it fires, the operation rule is not looked at, so that call uses up none of its
  // Skip or Times.
  if (FailNthRemaining_ != 0 && --FailNthRemaining_ == 0) {
    *Status = FailNthStatus_;
    Fail = true;
  } else if (FailOperationStatus_ != EFI_SUCCESS && Operation == FailOperation_ &&
             (FailOperationBar_ == ANY_BAR || FailOperationBar_ == Bar)) {
    // A skipped call still succeeds, and only matching calls are taken off the skip count.
    if (FailOperationSkip_ != 0) {
      FailOperationSkip_--;
    } else {
      *Status = FailOperationStatus_;
      Fail = true;
      // NO_LIMIT is tested first so that an endless rule is never decremented. On the last
      // permitted failure the status returns to EFI_SUCCESS, which is what marks the rule as off.
      if (FailOperationTimes_ != NO_LIMIT && --FailOperationTimes_ == 0) {
        FailOperationStatus_ = EFI_SUCCESS;
      }
    }
  }
  // Either rule may just have run out, so the flag is refreshed whether or not this call fails.
  FaultsArmed_ = FailNthRemaining_ != 0 || FailOperationStatus_ != EFI_SUCCESS;
  if (Fail) {
    InjectedFailures_++;
  }
  return Fail;
}

void Tx410PciIo::SetOutOfRangeHook(Tx410OutOfRangeHook Hook, VOID *Context) {
  OutOfRangeHook_ = Hook;
  OutOfRangeContext_ = Context;
}

// The count rises even without a hook. The hook runs inside the protocol call, before the caller
// gets its error status.
void Tx410PciIo::NoteOutOfRange(PciIoOperation Operation, UINT8 Bar, UINT64 Offset,
                                EFI_PCI_IO_PROTOCOL_WIDTH Width, UINTN Count) {
  OutOfRangeAccesses_++;
  if (OutOfRangeHook_) {
    OutOfRangeHook_(OutOfRangeContext_, Operation, Bar, Offset, Width, Count);
  }
}

// A malformed call gives EFI_INVALID_PARAMETER and is not noted as out of range; only a
// well-formed one that misses the BAR is. The width has to be checked first, since AccessFits
// works from it.
EFI_STATUS Tx410PciIo::CheckMemAccess(PciIoOperation Operation, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar,
                                      UINT64 Offset, UINTN Count, const VOID *Buffer) {
  // As an unsigned number a negative width becomes very large, so this one comparison refuses it
  // too.
  if ((UINT32)Width >= EfiPciIoWidthMaximum || Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT64 Size = Device_->BarSize(Bar);
  // Size 0 stands for a BAR the function does not have.
  if (Size == 0 || !AccessFits(Size, Width, Offset, Count)) {
    NoteOutOfRange(Operation, Bar, Offset, Width, Count);
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

// As MemWrite: the quick line calls nothing, everything else goes on in a tail call.
EFI_STATUS EFIAPI Tx410PciIo::MemRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                      UINT8 BarIndex, UINT64 Offset, UINTN Count, VOID *Buffer) {
  Tx410PciIo *Self = FromProtocol(This);
  // Fill widths are kept out because the quick copy stores Count * WidthBytes(Width) consecutive
  // bytes, 4096 for 1024 elements of 32 bits, while a fill access stays on one buffer element.
  if (!IsFillWidth(Width) && Self->IsQuickLine(Width, BarIndex, Offset, Count, Buffer)) {
    Self->CountCall(PciIoOperation::MemRead);
    Self->Device_->ReadFrameBufferUntraced(Offset, Count * WidthBytes(Width), Buffer);
    return EFI_SUCCESS;
  }
  // musttail requires the callee to have the same parameter and return types, so a change to one
  // signature must be made to the other as well.
  [[clang::musttail]] return MemReadChecked(This, Width, BarIndex, Offset, Count, Buffer);
}

EFI_STATUS EFIAPI Tx410PciIo::MemReadChecked(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                             UINT8 BarIndex, UINT64 Offset, UINTN Count, VOID *Buffer) {
  Tx410PciIo *Self = FromProtocol(This);
  // This path returns before Intercept, so it has to count its own call.
  if (Self->IsQuickRegister(Width, BarIndex, Offset, Count, Buffer)) {
    Self->CountCall(PciIoOperation::MemRead);
    const UINT32 Value = Self->Device_->ReadRegisterUntraced(Offset);
    // Copied bytewise because Buffer is untyped and need not be aligned for a UINT32.
    __builtin_memcpy(Buffer, &Value, sizeof(Value));
    return EFI_SUCCESS;
  }
  EFI_STATUS Status;
  // An injected failure wins over parameter and range errors and leaves the device and Buffer
  // untouched.
  if (Self->Intercept(PciIoOperation::MemRead, BarIndex, &Status)) {
    return Status;
  }
  Status = Self->CheckMemAccess(PciIoOperation::MemRead, Width, BarIndex, Offset, Count, Buffer);
  if (Status == EFI_SUCCESS) {
    Self->Device_->MemRead(BarIndex, Width, Offset, Count, Buffer);
  }
  return Status;
}

// A call out of this function would make it save the callee-saved vector registers on every
// call; the quick line makes none, and everything else goes on in a tail call.
EFI_STATUS EFIAPI Tx410PciIo::MemWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                       UINT8 BarIndex, UINT64 Offset, UINTN Count, VOID *Buffer) {
  Tx410PciIo *Self = FromProtocol(This);
  if (Self->IsQuickLine(Width, BarIndex, Offset, Count, Buffer)) {
    Self->CountCall(PciIoOperation::MemWrite);
    // A fill repeats the one element in Buffer: 4096 elements of 32 bits write 16384 bytes from 4.
    // Passing it to the plain write would read far beyond that element.
    if (IsFillWidth(Width)) {
      Self->Device_->FillFrameBufferUntraced(Width, Offset, Count, Buffer);
    } else {
      Self->Device_->WriteFrameBufferUntraced(Offset, Count * WidthBytes(Width), Buffer);
    }
    return EFI_SUCCESS;
  }
  [[clang::musttail]] return MemWriteChecked(This, Width, BarIndex, Offset, Count, Buffer);
}

// Takes what MemWrite's quick line declines, in the same order as MemReadChecked: single register,
// injected failure, checks, then the device.
EFI_STATUS EFIAPI Tx410PciIo::MemWriteChecked(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                              UINT8 BarIndex, UINT64 Offset, UINTN Count, VOID *Buffer) {
  Tx410PciIo *Self = FromProtocol(This);
  if (Self->IsQuickRegister(Width, BarIndex, Offset, Count, Buffer)) {
    Self->CountCall(PciIoOperation::MemWrite);
    UINT32 Value;
    __builtin_memcpy(&Value, Buffer, sizeof(Value));
    Self->Device_->WriteRegisterUntraced(Offset, Value);
    return EFI_SUCCESS;
  }
  EFI_STATUS Status;
  if (Self->Intercept(PciIoOperation::MemWrite, BarIndex, &Status)) {
    return Status;
  }
  Status = Self->CheckMemAccess(PciIoOperation::MemWrite, Width, BarIndex, Offset, Count, Buffer);
  if (Status == EFI_SUCCESS) {
    Self->Device_->MemWrite(BarIndex, Width, Offset, Count, Buffer);
  }
  return Status;
}

// The function decodes no I/O BAR: every I/O access lies outside it.
EFI_STATUS EFIAPI Tx410PciIo::IoRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                     UINT8 BarIndex, UINT64 Offset, UINTN Count, VOID *Buffer) {
  Tx410PciIo *Self = FromProtocol(This);
  EFI_STATUS Status;
  if (Self->Intercept(PciIoOperation::IoRead, BarIndex, &Status)) {
    return Status;
  }
  // Bad parameters are refused before the access is noted, so the out-of-range count holds only
  // well-formed accesses.
  if ((UINT32)Width >= EfiPciIoWidthMaximum || Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Self->NoteOutOfRange(PciIoOperation::IoRead, BarIndex, Offset, Width, Count);
  return EFI_UNSUPPORTED;
}

// Ends like IoRead: a well-formed write is noted and refused, and the data in Buffer is never
// looked at.
EFI_STATUS EFIAPI Tx410PciIo::IoWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                      UINT8 BarIndex, UINT64 Offset, UINTN Count, VOID *Buffer) {
  Tx410PciIo *Self = FromProtocol(This);
  EFI_STATUS Status;
  if (Self->Intercept(PciIoOperation::IoWrite, BarIndex, &Status)) {
    return Status;
  }
  if ((UINT32)Width >= EfiPciIoWidthMaximum || Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Self->NoteOutOfRange(PciIoOperation::IoWrite, BarIndex, Offset, Width, Count);
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Tx410PciIo::PollMem(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                      UINT8 BarIndex, UINT64 Offset, UINT64 Mask, UINT64 Value, UINT64 Delay,
                                      UINT64 *Result) {
  Tx410PciIo *Self = FromProtocol(This);
  EFI_STATUS Status;
  if (Self->Intercept(PciIoOperation::PollMem, BarIndex, &Status)) {
    return Status;
  }
  // Polling handles one value in a UINT64, so the FIFO and fill widths, which come after
  // EfiPciIoWidthUint64, are refused.
  if ((UINT32)Width > EfiPciIoWidthUint64 || Result == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT64 Size = Self->Device_->BarSize(BarIndex);
  if (Size == 0 || !AccessFits(Size, Width, Offset, 1)) {
    Self->NoteOutOfRange(PciIoOperation::PollMem, BarIndex, Offset, Width, 1);
    return EFI_UNSUPPORTED;
  }
  // Delay 0 gives one pass, 50 gives 50, and 5000000 is cut to 1000000. Nothing here sleeps: the
  // time-out is a number of reads, so it does not depend on the speed of the host.
  const UINT64 Passes = Delay == 0 ? 1 : (Delay < POLL_MAX_PASSES ? Delay : POLL_MAX_PASSES);
  for (UINT64 Pass = 0; Pass < Passes; Pass++) {
    *Result = 0;
    // A narrow read fills only part of Result. The zero stored before it keeps leftover bytes of
    // the caller's variable out of the mask comparison.
    Self->Device_->MemRead(BarIndex, Width, Offset, 1, Result);
    // With Delay 0 the single read succeeds whatever it returned. Otherwise Value must lie within
    // Mask, since a bit outside it can never match.
    if (Delay == 0 || (*Result & Mask) == Value) {
      return EFI_SUCCESS;
    }
  }
  // Result still holds the last value read, so the caller can see what the register was stuck at.
  return EFI_TIMEOUT;
}

// Never loops or writes Result: a well-formed poll is noted as one out-of-range element and
// refused at once.
EFI_STATUS EFIAPI Tx410PciIo::PollIo(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                     UINT8 BarIndex, UINT64 Offset, UINT64 Mask, UINT64 Value, UINT64 Delay,
                                     UINT64 *Result) {
  Tx410PciIo *Self = FromProtocol(This);
  EFI_STATUS Status;
  if (Self->Intercept(PciIoOperation::PollIo, BarIndex, &Status)) {
    return Status;
  }
  if ((UINT32)Width > EfiPciIoWidthUint64 || Result == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Self->NoteOutOfRange(PciIoOperation::PollIo, BarIndex, Offset, Width, 1);
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Tx410PciIo::PciRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                      UINT32 Offset, UINTN Count, VOID *Buffer) {
  Tx410PciIo *Self = FromProtocol(This);
  EFI_STATUS Status;
  // Configuration space has no BAR number, so CONFIG_SPACE_BAR stands in for it, both when failure
  // rules are matched and when the hook is told.
  if (Self->Intercept(PciIoOperation::PciRead, CONFIG_SPACE_BAR, &Status)) {
    return Status;
  }
  if ((UINT32)Width >= EfiPciIoWidthMaximum || Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The whole run of Count elements must fit, so an access that starts inside the space and ends
  // beyond it is refused without a partial read.
  if (!AccessFits(TX410_CONFIG_SPACE_SIZE, Width, Offset, Count)) {
    Self->NoteOutOfRange(PciIoOperation::PciRead, CONFIG_SPACE_BAR, Offset, Width, Count);
    return EFI_UNSUPPORTED;
  }
  Self->Device_->ConfigRead(Width, Offset, Count, Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Tx410PciIo::PciWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                       UINT32 Offset, UINTN Count, VOID *Buffer) {
  Tx410PciIo *Self = FromProtocol(This);
  EFI_STATUS Status;
  if (Self->Intercept(PciIoOperation::PciWrite, CONFIG_SPACE_BAR, &Status)) {
    return Status;
  }
  if ((UINT32)Width >= EfiPciIoWidthMaximum || Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Checked before ConfigWrite, so a write that would run over the end changes nothing at all.
  if (!AccessFits(TX410_CONFIG_SPACE_SIZE, Width, Offset, Count)) {
    Self->NoteOutOfRange(PciIoOperation::PciWrite, CONFIG_SPACE_BAR, Offset, Width, Count);
    return EFI_UNSUPPORTED;
  }
  Self->Device_->ConfigWrite(Width, Offset, Count, Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Tx410PciIo::CopyMem(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                      UINT8 DestBarIndex, UINT64 DestOffset, UINT8 SrcBarIndex,
                                      UINT64 SrcOffset, UINTN Count) {
  Tx410PciIo *Self = FromProtocol(This);
  EFI_STATUS Status;
  // Only the destination BAR is offered to the failure rules; a rule limited to the source BAR
  // does not match a copy.
  if (Self->Intercept(PciIoOperation::CopyMem, DestBarIndex, &Status)) {
    return Status;
  }
  if ((UINT32)Width > EfiPciIoWidthUint64) {
    return EFI_INVALID_PARAMETER;
  }
  // Both ranges are checked before anything moves, so a refused copy leaves the destination as it
  // was. The destination goes first: when both are wrong, only that one is noted.
  const UINT64 DestSize = Self->Device_->BarSize(DestBarIndex);
  if (DestSize == 0 || !AccessFits(DestSize, Width, DestOffset, Count)) {
    Self->NoteOutOfRange(PciIoOperation::CopyMem, DestBarIndex, DestOffset, Width, Count);
    return EFI_UNSUPPORTED;
  }
  const UINT64 SrcSize = Self->Device_->BarSize(SrcBarIndex);
  if (SrcSize == 0 || !AccessFits(SrcSize, Width, SrcOffset, Count)) {
    Self->NoteOutOfRange(PciIoOperation::CopyMem, SrcBarIndex, SrcOffset, Width, Count);
    return EFI_UNSUPPORTED;
  }
  Self->Device_->MemCopy(Width, DestBarIndex, DestOffset, SrcBarIndex, SrcOffset, Count);
  return EFI_SUCCESS;
}

// The function masters no DMA of its own; a mapping is the host address itself.
EFI_STATUS EFIAPI Tx410PciIo::Map(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_OPERATION Operation,
                                  VOID *HostAddress, UINTN *NumberOfBytes,
                                  EFI_PHYSICAL_ADDRESS *DeviceAddress, VOID **Mapping) {
  Tx410PciIo *Self = FromProtocol(This);
  EFI_STATUS Status;
  if (Self->Intercept(PciIoOperation::Map, ANY_BAR, &Status)) {
    return Status;
  }
  // NumberOfBytes must be given but is left unchanged, which tells the caller that the whole
  // length was mapped.
  if ((UINT32)Operation >= EfiPciIoOperationMaximum || HostAddress == NULL || NumberOfBytes == NULL ||
      DeviceAddress == NULL || Mapping == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *DeviceAddress = (EFI_PHYSICAL_ADDRESS)(UINTN)HostAddress;
  *Mapping = HostAddress;
  return EFI_SUCCESS;
}

// Map allocates nothing, so there is nothing to release, and any Mapping value is accepted, NULL
// included.
EFI_STATUS EFIAPI Tx410PciIo::Unmap(EFI_PCI_IO_PROTOCOL *This, VOID *Mapping) {
  Tx410PciIo *Self = FromProtocol(This);
  EFI_STATUS Status;
  if (Self->Intercept(PciIoOperation::Unmap, ANY_BAR, &Status)) {
    return Status;
  }
  return EFI_SUCCESS;
}

// No buffer is ever handed out. HostAddress is checked but not written, so the caller's pointer
// keeps its old value.
EFI_STATUS EFIAPI Tx410PciIo::AllocateBuffer(EFI_PCI_IO_PROTOCOL *This, UINT32 Type, UINT32 MemoryType,
                                             UINTN Pages, VOID **HostAddress, UINT64 Attributes) {
  Tx410PciIo *Self = FromProtocol(This);
  EFI_STATUS Status;
  if (Self->Intercept(PciIoOperation::AllocateBuffer, ANY_BAR, &Status)) {
    return Status;
  }
  if (HostAddress == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Tx410PciIo::FreeBuffer(EFI_PCI_IO_PROTOCOL *This, UINTN Pages, VOID *HostAddress) {
  Tx410PciIo *Self = FromProtocol(This);
  EFI_STATUS Status;
  if (Self->Intercept(PciIoOperation::FreeBuffer, ANY_BAR, &Status)) {
    return Status;
  }
  // AllocateBuffer never succeeds, so no address passed here can have come from it.
  return HostAddress == NULL ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Tx410PciIo::Flush(EFI_PCI_IO_PROTOCOL *This) {
  Tx410PciIo *Self = FromProtocol(This);
  EFI_STATUS Status;
  if (Self->Intercept(PciIoOperation::Flush, ANY_BAR, &Status)) {
    return Status;
  }
  // Writes are handed to the device before their own call returns, so none are waiting here.
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Tx410PciIo::GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *SegmentNumber, UINTN *BusNumber,
                                          UINTN *DeviceNumber, UINTN *FunctionNumber) {
  Tx410PciIo *Self = FromProtocol(This);
  EFI_STATUS Status;
  if (Self->Intercept(PciIoOperation::GetLocation, ANY_BAR, &Status)) {
    return Status;
  }
  // All four pointers are checked before the first store, so a failed call leaves no partial
  // location behind.
  if (SegmentNumber == NULL || BusNumber == NULL || DeviceNumber == NULL || FunctionNumber == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *SegmentNumber = Self->Location_.Segment;
  *BusNumber = Self->Location_.Bus;
  *DeviceNumber = Self->Location_.Device;
  *FunctionNumber = Self->Location_.Function;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Tx410PciIo::Attributes(EFI_PCI_IO_PROTOCOL *This,
                                         EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, UINT64 Attributes,
                                         UINT64 *Result) {
  Tx410PciIo *Self = FromProtocol(This);
  EFI_STATUS Status;
  if (Self->Intercept(AttributeOperationKind(Operation), ANY_BAR, &Status)) {
    return Status;
  }
  switch (Operation) {
    case EfiPciIoAttributeOperationGet:
    // Both queries ignore the Attributes argument and differ only in which mask they return.
    case EfiPciIoAttributeOperationSupported:
      if (Result == NULL) {
        return EFI_INVALID_PARAMETER;
      }
      *Result = Operation == EfiPciIoAttributeOperationGet ? Self->Current_ : Self->Supported_;
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSet:
    case EfiPciIoAttributeOperationEnable:
    case EfiPciIoAttributeOperationDisable:
      // One unsupported bit refuses the whole request, for Disable too: with 0x3 supported, a
      // request for 0x5 changes nothing.
      if ((Attributes & ~Self->Supported_) != 0) {
        return EFI_UNSUPPORTED;
      }
      // Bits held elsewhere cannot be set or enabled, but Disable may still name them.
      if (Operation != EfiPciIoAttributeOperationDisable && (Attributes & Self->HeldElsewhere_) != 0) {
        return EFI_UNSUPPORTED;
      }
      // Set replaces the mask while the others edit it. From 0x3, Set 0x4 gives 0x4, Enable 0x4
      // gives 0x7 and Disable 0x1 gives 0x2.
      if (Operation == EfiPciIoAttributeOperationSet) {
        Self->Current_ = Attributes;
      } else if (Operation == EfiPciIoAttributeOperationEnable) {
        Self->Current_ |= Attributes;
      } else {
        Self->Current_ &= ~Attributes;
      }
      // Reached only when the request was accepted, so the device never sees a refused mask.
      Self->Device_->SetCommandFromAttributes(Self->Current_);
      return EFI_SUCCESS;
    default:
      return EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS EFIAPI Tx410PciIo::GetBarAttributes(EFI_PCI_IO_PROTOCOL *This, UINT8 BarIndex, UINT64 *Supports,
                                               VOID **Resources) {
  Tx410PciIo *Self = FromProtocol(This);
  EFI_STATUS Status;
  if (Self->Intercept(PciIoOperation::GetBarAttributes, BarIndex, &Status)) {
    return Status;
  }
  // Either output may be left out, but a call asking for neither is refused.
  if (Supports == NULL && Resources == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT64 Size = Self->Device_->BarSize(BarIndex);
  if (Size == 0) {
    return EFI_UNSUPPORTED;
  }
  const bool FrameBuffer = BarIndex == TX410_FRAME_BUFFER_BAR;
  if (Resources != NULL && Self->Descriptors_ != NULL) {
    // By the protocol's rules the caller frees the list, so it gets a pool copy and Descriptors_
    // stays with this object.
    UINT8 *Copy = static_cast<UINT8 *>(AllocatePool(Self->DescriptorsSize_));
    if (Copy == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    for (UINTN I = 0; I < Self->DescriptorsSize_; I++) {
      Copy[I] = Self->Descriptors_[I];
    }
    *Resources = Copy;
  } else if (Resources != NULL) {
    // Packed so that the end tag follows the 46-byte descriptor directly, as a reader stepping by
    // descriptor length expects.
    struct Descriptors {
      EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Space;
      EFI_ACPI_END_TAG_DESCRIPTOR End;
    } __attribute__((packed));
    static_assert(sizeof(Descriptors) == 48, "one QWORD descriptor and the end tag");
    Descriptors *List = static_cast<Descriptors *>(AllocatePool(sizeof(Descriptors)));
    if (List == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    const UINT64 Base = Self->Device_->BarAddress(BarIndex);
    List->Space.Desc = ACPI_ADDRESS_SPACE_DESCRIPTOR;
    // The length leaves out the tag byte and the two bytes of the length field itself: 46 - 3 =
    // 43.
    List->Space.Len = (UINT16)(sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) - 3);
    List->Space.ResType = ACPI_ADDRESS_SPACE_TYPE_MEM;
    List->Space.GenFlag = 0;
    List->Space.SpecificFlag = FrameBuffer ? 0x06 : 0x00;  // cacheable, prefetchable
    List->Space.AddrSpaceGranularity = 32;
    List->Space.AddrRangeMin = Base;
    // The maximum is the last address inside the range: base 0x80000000 with size 0x1000000 ends
    // at 0x80FFFFFF.
    List->Space.AddrRangeMax = Base + Size - 1;
    List->Space.AddrTranslationOffset = 0;
    List->Space.AddrLen = Size;
    List->End.Desc = ACPI_END_TAG_DESCRIPTOR;
    // ACPI treats a zero checksum as valid, so none has to be computed.
    List->End.Checksum = 0;
    *Resources = List;
  }
  // Filled in last, so running out of memory above leaves Supports untouched.
  if (Supports != NULL) {
    *Supports =
        FrameBuffer ? (EFI_PCI_IO_ATTRIBUTE_MEMORY_WRITE_COMBINE | EFI_PCI_IO_ATTRIBUTE_MEMORY_CACHED) : 0;
  }
  return EFI_SUCCESS;
}

// No BAR attribute can be changed.
EFI_STATUS EFIAPI Tx410PciIo::SetBarAttributes(EFI_PCI_IO_PROTOCOL *This, UINT64 Attributes, UINT8 BarIndex,
                                               UINT64 *Offset, UINT64 *Length) {
  Tx410PciIo *Self = FromProtocol(This);
  EFI_STATUS Status;
  if (Self->Intercept(PciIoOperation::SetBarAttributes, BarIndex, &Status)) {
    return Status;
  }
  // Offset and Length are required but never written, even on success, because no range is
  // adjusted.
  if (Offset == NULL || Length == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Self->Device_->BarSize(BarIndex) == 0) {
    return EFI_UNSUPPORTED;
  }
  // Asking for no attributes changes nothing and so succeeds; any bit at all is refused.
  return Attributes == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

}  // namespace tx410
