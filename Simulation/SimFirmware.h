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

class Firmware {
 public:
  Firmware();
  ~Firmware();
  Firmware(const Firmware &) = delete;
  Firmware &operator=(const Firmware &) = delete;

  static Firmware &Current();  // aborts when there is none

  EFI_SYSTEM_TABLE *SystemTable();
  EFI_BOOT_SERVICES *BootServices();

  // A new handle that stands for a loaded image (it carries a placeholder protocol of the
  // simulation's own, so that it is a valid handle before the image installs anything).
  EFI_HANDLE CreateImageHandle();

  // Pool accounting.
  size_t OutstandingPoolBlocks() const;
  size_t OutstandingPoolBytes() const;
  uint64_t PoolAllocationCount() const;  // AllocatePool calls so far that were asked for
  // Makes the Nth AllocatePool call from now fail with EFI_OUT_OF_RESOURCES (1 = the next
  // one); 0 cancels.
  void FailPoolAllocation(uint64_t Nth);
  // Every AllocatePool call fails while set.
  void SetPoolExhausted(bool Exhausted);

  // Boot-service call counting and failure injection over every member the simulation
  // implements (pool included). The Nth call from now (1 = next) returns Status without
  // doing anything; 0 cancels.
  uint64_t BootServiceCallCount() const;
  void FailBootServiceCall(uint64_t Nth, EFI_STATUS Status);
  // Names of the boot services called so far, in order, for reports ("OpenProtocol", ...).
  const std::vector<std::string> &BootServiceCallLog() const;
  void ClearBootServiceCallLog();

  // Task priority level.
  EFI_TPL CurrentTpl() const;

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

}  // namespace sim
