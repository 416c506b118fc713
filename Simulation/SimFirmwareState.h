// The simulated firmware's state, shared by the files that implement sim::Firmware.
// Not for tests: they use the inspection API of SimFirmware.h.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "SimFirmware.h"
#include "Uart16550.h"

namespace sim {

struct ProtocolEntry {
  const EFI_GUID *Guid;  // interned: stays valid while the firmware lives
  VOID *Interface;
  std::vector<OpenRecord> Opens;
};

struct HandleEntry {
  std::vector<ProtocolEntry> Protocols;  // in installation order
};

struct PoolBlock {
  size_t Size;
  EFI_MEMORY_TYPE Type;
};

struct Firmware::State {
  EFI_SYSTEM_TABLE SystemTable;
  EFI_BOOT_SERVICES BootServices;
  EFI_RUNTIME_SERVICES RuntimeServices;

  // Handle values are addresses of tokens that live as long as the firmware, so that a
  // removed handle is never handed out again and stays recognisably invalid.
  std::vector<std::unique_ptr<uint64_t>> HandleTokens;
  std::map<EFI_HANDLE, HandleEntry> Handles;
  std::vector<EFI_HANDLE> HandleOrder;  // creation order of the live handles
  std::deque<EFI_GUID> InternedGuids;
  EFI_HANDLE CoreImageHandle = nullptr;

  std::unordered_map<void *, PoolBlock> Pool;
  size_t PoolBytes = 0;
  uint64_t PoolAllocations = 0;
  uint64_t PoolFailCountdown = 0;
  bool PoolExhausted = false;
  size_t FreshPoolFillLimit = SIZE_MAX;
  // Freed blocks of at least this size are kept, poisoned, for the next allocation of the same
  // size (0: none are); see Firmware::RecycleLargePoolBlocks.
  size_t RecycleFromBytes = 0;
  std::vector<std::pair<void *, size_t>> Recycled;

  uint64_t CallCount = 0;
  uint64_t CallFailCountdown = 0;
  EFI_STATUS CallFailStatus = EFI_SUCCESS;
  // Names of the calls, in order. Every name has static storage, so that logging the
  // RaiseTPL/RestoreTPL pair around each Blt costs a pointer store, not a string;
  // CallLogText holds them as strings for the report API, brought up to date when asked.
  std::vector<const char *> CallLog;
  std::vector<std::string> CallLogText;

  EFI_TPL Tpl = TPL_APPLICATION;
  uint64_t TplFaults = 0;

  Uart16550 Uart;
  std::vector<PortAccess> PortAccesses;

  // Handle database operations without call accounting (the table members add it).
  bool IsHandle(EFI_HANDLE Handle) const { return Handle != nullptr && Handles.count(Handle) != 0; }
  EFI_HANDLE NewHandle();
  void RemoveHandle(EFI_HANDLE Handle);
  const EFI_GUID *Intern(const EFI_GUID &Guid);
  ProtocolEntry *Find(EFI_HANDLE Handle, const EFI_GUID *Protocol);
  EFI_STATUS Install(EFI_HANDLE *Handle, const EFI_GUID *Protocol, VOID *Interface);
  EFI_STATUS Uninstall(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface);
  EFI_STATUS Open(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE Agent,
                  EFI_HANDLE Controller, UINT32 Attributes);
  EFI_STATUS Close(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE Agent, EFI_HANDLE Controller);

  // Pool blocks; Allocate ignores call-failure injection (the table member applies it).
  EFI_STATUS Allocate(EFI_MEMORY_TYPE Type, size_t Size, void **Buffer);
  EFI_STATUS Free(void *Buffer);
  // A kept block of exactly Size, unpoisoned, or nullptr.
  void *TakeRecycled(size_t Size);
  static constexpr size_t kRecycledBlocks = 4;
  void FreeAll();

  // Counts and logs a call; false with *Injected set when this call is to fail.
  bool Enter(const char *Name, EFI_STATUS *Injected);
  void Log(const char *Name) { CallLog.push_back(Name); }
  void TplFault(const char *What, EFI_TPL Requested);
};

// The state of the current firmware; NULL when there is none.
Firmware::State *CurrentState();

// Fills the two tables' members; defined with the members themselves.
void FillBootServices(EFI_BOOT_SERVICES &Table);
void FillRuntimeServices(EFI_RUNTIME_SERVICES &Table);

}  // namespace sim
