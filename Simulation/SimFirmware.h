// A simulated UEFI boot environment for the host build: a system table whose boot
// services have real UEFI semantics for what drivers call (handle database, open-protocol
// rules, pool with accounting and failure injection, TPL), a 16550 UART behind the port-I/O
// seam, and a trap for the processor halt that failed assertions end in.
//
// One Firmware is current at a time (the port-I/O and halt seams reach it); constructing a
// Firmware makes it current, destroying it clears that.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Uefi/UefiSpec.h"

namespace sim {

class Uart16550;

struct OpenRecord {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  UINT32 OpenCount;
};

// One processor I/O-port access, in the order the driver made them.
struct PortAccess {
  bool IsWrite;
  UINT16 Port;
  UINT8 Value;  // written, or returned to the read
  bool operator==(const PortAccess &Other) const {
    return IsWrite == Other.IsWrite && Port == Other.Port && Value == Other.Value;
  }
};

class Firmware {
 public:
  Firmware();
  ~Firmware();
  Firmware(const Firmware &) = delete;
  Firmware &operator=(const Firmware &) = delete;

  static Firmware &Current();  // aborts when there is none
  static Firmware *CurrentOrNull();

  EFI_SYSTEM_TABLE *SystemTable();
  EFI_BOOT_SERVICES *BootServices();

  // A new handle that stands for a loaded image (it carries a placeholder protocol of the
  // simulation's own, so that it is a valid handle before the image installs anything).
  EFI_HANDLE CreateImageHandle();
  // The firmware core's own image handle: the agent of HandleProtocol's open records.
  EFI_HANDLE FirmwareImageHandle() const;

  // Pool accounting.
  size_t OutstandingPoolBlocks() const;
  size_t OutstandingPoolBytes() const;
  uint64_t PoolAllocationCount() const;  // AllocatePool calls so far that were asked for
  // Makes the Nth AllocatePool call from now fail with EFI_OUT_OF_RESOURCES (1 = the next
  // one); 0 cancels.
  void FailPoolAllocation(uint64_t Nth);
  // Every AllocatePool call fails while set.
  void SetPoolExhausted(bool Exhausted);
  // The memory type a block was allocated with; EfiMaxMemoryType for an unknown pointer.
  EFI_MEMORY_TYPE PoolTypeOf(const void *Buffer) const;
  // New pool blocks are filled with this byte, so that a read before a write shows.
  static constexpr uint8_t kFreshPoolFill = 0xAF;
  // Fills only the first Bytes of each new block (the rest holds whatever the host's
  // allocator gave): filling a frame-sized scratch buffer touches every page of a fresh
  // mapping, which is most of a mode set's host time where speed matters more (fuzzing).
  void LimitFreshPoolFill(size_t Bytes);
  // Keeps freed blocks of at least Bytes (a few of them) for the next allocation of the same
  // size, instead of giving them back to the host: under AddressSanitizer each frame-sized
  // block is a fresh mapping, and mapping, faulting in and unmapping one at every mode set is
  // most of the host time where speed matters (fuzzing). A kept block is poisoned while it
  // waits, so a use after its release is still caught. 0 gives every block back (the default).
  void RecycleLargePoolBlocks(size_t Bytes);

  // Boot-service call counting and failure injection over every member the simulation
  // implements (pool included) that returns EFI_STATUS; RaiseTPL, RestoreTPL, CopyMem and
  // SetMem cannot fail and are only logged. The Nth call from now (1 = next) returns Status
  // without doing anything; 0 cancels.
  uint64_t BootServiceCallCount() const;
  void FailBootServiceCall(uint64_t Nth, EFI_STATUS Status);
  // Names of the boot services called so far, in order, for reports ("OpenProtocol", ...).
  // A member the simulation does not implement answers EFI_UNSUPPORTED and is logged with
  // the prefix "Unsupported:".
  const std::vector<std::string> &BootServiceCallLog() const;
  void ClearBootServiceCallLog();

  // Task priority level.
  EFI_TPL CurrentTpl() const;
  // RaiseTPL to a level below the current one, RestoreTPL to one above it, or a level above
  // TPL_HIGH_LEVEL: each is counted here and reported on stderr (the call still takes effect).
  uint64_t TplFaultCount() const;

  // Handle database inspection.
  bool HandleExists(EFI_HANDLE Handle) const;
  size_t HandleCount() const;
  std::vector<EFI_GUID> ProtocolsOn(EFI_HANDLE Handle) const;
  VOID *InterfaceOn(EFI_HANDLE Handle, const EFI_GUID &Protocol) const;  // NULL if absent
  std::vector<OpenRecord> OpenRecords(EFI_HANDLE Handle, const EFI_GUID &Protocol) const;
  size_t OpenRecordCount() const;  // over the whole database
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &Protocol) const;

  Uart16550 &Uart();
  // Everything written to the UART's transmit register so far.
  std::string SerialOutput() const;
  void ClearSerialOutput();
  // Every port access so far (the UART's and any other port's).
  const std::vector<PortAccess> &PortAccesses() const;
  void ClearPortAccesses();

  struct State;  // the implementation's

 private:
  State *State_;
};

// Runs Body. Returns true when Body ended in a processor halt (a failed assertion's
// CpuDeadLoop), which is trapped and unwound with longjmp; false when Body returned.
// Outside RunTrappingHalt a halt prints a message and aborts the process.
bool RunTrappingHalt(const std::function<void()> &Body);

// Makes CpuDeadLoop return instead of halting, as with an assertion facility that does not
// stop the firmware. Scoped: the previous behaviour is restored on destruction.
class AssertionsContinue {
 public:
  AssertionsContinue();
  ~AssertionsContinue();

 private:
  bool Previous_;
};

// How many times CpuDeadLoop was reached since the process started (trapped, continued or not).
uint64_t HaltCount();

// Delay units the driver has spent (InstrumentDelayUnits), since the process started; and a
// hook that sees each delay as it happens (the device model's trace uses it). Empty clears.
uint64_t DelayUnitsSpent();
void SetDelayObserver(std::function<void(UINT8 Count)> Observer);
// Makes the driver's busy-wait delays return at once (still counted and observed): for runs
// that care what the driver does, not how long it waits, such as the fuzzers.
void SetDelaysTakeNoTime(bool NoTime);
// A hook that sees each phase marker (InstrumentPhase) with the device it names. Empty clears.
void SetPhaseObserver(std::function<void(const VOID *Device, UINT8 Phase)> Observer);

}  // namespace sim
