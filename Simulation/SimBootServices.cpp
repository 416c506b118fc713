// The boot-services and runtime-services members of the simulated firmware. Each member
// finds the current firmware, counts and logs the call, applies any injected failure, and
// then does what UEFI says it does.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Protocol/DevicePath.h"
#include "SimFirmwareState.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
// Set only when the build runs under AddressSanitizer; otherwise the two pool helpers below do
// nothing and block reuse goes unmarked.
#define SIM_POOL_POISONING 1
#endif
#endif

namespace sim {

namespace {

// A pool block kept for reuse reads as freed memory to AddressSanitizer until it is handed out.
void PoisonPool(void *Block, size_t Size) {
#if defined(SIM_POOL_POISONING)
  __asan_poison_memory_region(Block, Size);
#else
  (void)Block, (void)Size;
#endif
}

// Must run before a kept block is written or given back to the C heap, so both TakeRecycled and
// FreeAll call it.
void UnpoisonPool(void *Block, size_t Size) {
#if defined(SIM_POOL_POISONING)
  __asan_unpoison_memory_region(Block, Size);
#else
  (void)Block, (void)Size;
#endif
}

}  // namespace

bool DevicePathAlreadyInstalled(Firmware::State &S, const EFI_DEVICE_PATH_PROTOCOL *Path);

// Common entry of the members that return a status. False means the caller must return *Injected
// at once, before touching any state; on true *Injected is left unset.
bool Firmware::State::Enter(const char *Name, EFI_STATUS *Injected) {
  Log(Name);
  CallCount++;
  // Zero means no failure is armed. With a countdown of 3, two calls pass (3 to 2, 2 to 1), the
  // third reaches 0 and fails, and later calls pass again because 0 disarms the test.
  if (CallFailCountdown != 0 && --CallFailCountdown == 0) {
    *Injected = CallFailStatus;
    return false;
  }
  return true;
}

// Only records and prints the violation. The caller still applies the requested level, so the run
// goes on and a test can look at TplFaults afterwards.
void Firmware::State::TplFault(const char *What, EFI_TPL Requested) {
  TplFaults++;
  std::fprintf(stderr, "sim: %s(%llu) at TPL %llu breaks the TPL rules\n", What,
               (unsigned long long)Requested, (unsigned long long)Tpl);
}

// Shared by AllocatePool and by the members that return arrays. *Buffer is written only on
// success, so callers that cleared it beforehand keep NULL on failure.
EFI_STATUS Firmware::State::Allocate(EFI_MEMORY_TYPE Type, size_t Size, void **Buffer) {
  // Values from EfiMaxMemoryType up to 0x7FFFFFFF are refused, while 0x80000000 and above pass.
  // The three named types lie inside the enumeration, so the range test alone would let them
  // through.
  if (Buffer == nullptr || (Type >= EfiMaxMemoryType && Type < 0x80000000u) ||
      Type == EfiConventionalMemory || Type == EfiPersistentMemory || Type == EfiUnacceptedMemoryType) {
    return EFI_INVALID_PARAMETER;
  }
  // Pool beyond what a test machine could give is refused like exhausted pool.
  constexpr size_t kLargestBlock = size_t{1} << 32;
  // The limit itself is still allowed: 4294967296 bytes go on to the allocator, one byte more is
  // refused.
  if (PoolExhausted || Size > kLargestBlock) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Reuse comes first, so that a driver holding a stale pointer can meet its old block again under
  // a new owner.
  void *Block = TakeRecycled(Size);
  if (Block == nullptr) {
    // malloc(0) may return NULL, which would look like exhausted memory; asking for one byte gives
    // an empty request a distinct address that can be freed.
    Block = std::malloc(Size == 0 ? 1 : Size);
  }
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Recycled blocks are filled too, so old contents do not survive in the filled part. Bytes past
  // FreshPoolFillLimit are left as they are, which bounds the cost of large blocks.
  std::memset(Block, kFreshPoolFill, Size < FreshPoolFillLimit ? Size : FreshPoolFillLimit);
  // The requested size is recorded, not the size given to malloc: an empty request adds 0 to
  // PoolBytes, and Free subtracts the same 0.
  Pool[Block] = PoolBlock{Size, Type};
  PoolBytes += Size;
  *Buffer = Block;
  return EFI_SUCCESS;
}

// Accepts only the exact address of a live block. NULL, a pointer into the middle of a block, or a
// block already freed and not handed out again is absent from Pool and gets EFI_INVALID_PARAMETER.
EFI_STATUS Firmware::State::Free(void *Buffer) {
  auto It = Pool.find(Buffer);
  if (It == Pool.end()) {
    return EFI_INVALID_PARAMETER;
  }
  // Copied out because erasing the entry invalidates It, and the size is still needed below.
  const size_t Size = It->second.Size;
  PoolBytes -= Size;
  Pool.erase(It);
  // A threshold of 0 turns reuse off. Otherwise blocks of at least that size are kept until
  // kRecycledBlocks are waiting; further ones go straight back to the heap.
  if (RecycleFromBytes != 0 && Size >= RecycleFromBytes && Recycled.size() < kRecycledBlocks) {
    PoisonPool(Buffer, Size);
    Recycled.emplace_back(Buffer, Size);
  } else {
    std::free(Buffer);
  }
  return EFI_SUCCESS;
}

// Only an exact size match is reused: a kept block of 4096 bytes does not serve a request for
// 4000. The block leaves the list, so it has one owner at a time, and the caller must enter it in
// Pool.
void *Firmware::State::TakeRecycled(size_t Size) {
  for (auto It = Recycled.begin(); It != Recycled.end(); ++It) {
    if (It->second == Size) {
      void *Block = It->first;
      Recycled.erase(It);
      UnpoisonPool(Block, Size);
      return Block;
    }
  }
  return nullptr;
}

// Releases live and kept blocks alike. A block is in Pool or in Recycled but not in both, so
// nothing is freed twice.
void Firmware::State::FreeAll() {
  for (auto &[Block, Info] : Pool) {
    std::free(Block);
  }
  Pool.clear();
  PoolBytes = 0;
  for (auto &[Block, Size] : Recycled) {
    UnpoisonPool(Block, Size);
    std::free(Block);
  }
  Recycled.clear();
}

namespace {

// The members have no context argument: they act on the current firmware.
Firmware::State &S() {
  Firmware::Current();  // aborts with a message when there is none
  return *CurrentState();
}

// ---- Task priority ----

EFI_TPL EFIAPI RaiseTpl(EFI_TPL NewTpl) {
  // The TPL members log without Enter, since they have no status to return: they neither advance
  // CallCount nor use up an armed call failure.
  Firmware::State &F = S();
  F.Log("RaiseTPL");
  // Raising to the current level is allowed. At TPL_NOTIFY, a raise to TPL_CALLBACK is a fault
  // because it would lower the priority.
  if (NewTpl < F.Tpl || NewTpl > TPL_HIGH_LEVEL) {
    F.TplFault("RaiseTPL", NewTpl);
  }
  EFI_TPL Old = F.Tpl;
  F.Tpl = NewTpl;
  return Old;
}

VOID EFIAPI RestoreTpl(EFI_TPL OldTpl) {
  Firmware::State &F = S();
  F.Log("RestoreTPL");
  // Restoring may only lower the level or keep it; a higher OldTpl suggests that raises and
  // restores are not properly nested.
  if (OldTpl > F.Tpl) {
    F.TplFault("RestoreTPL", OldTpl);
  }
  F.Tpl = OldTpl;
}

// ---- Pool ----

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  Firmware::State &F = S();
  EFI_STATUS Status;
  // Counts attempts, including those that fail below.
  F.PoolAllocations++;
  // Stepped before Enter, so a call that Enter fails still uses up one step of the pool countdown.
  // When both failures fall on the same call, the status injected by Enter wins.
  bool Fails = F.PoolFailCountdown != 0 && --F.PoolFailCountdown == 0;
  if (!F.Enter("AllocatePool", &Status)) {
    return Status;
  }
  if (Fails) {
    return EFI_OUT_OF_RESOURCES;
  }
  return F.Allocate(PoolType, Size, Buffer);
}

EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
  Firmware::State &F = S();
  EFI_STATUS Status;
  if (!F.Enter("FreePool", &Status)) {
    return Status;
  }
  return F.Free(Buffer);
}

// ---- Protocol handlers ----

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                           EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  Firmware::State &F = S();
  EFI_STATUS Status;
  if (!F.Enter("InstallProtocolInterface", &Status)) {
    return Status;
  }
  if (InterfaceType != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  return F.Install(Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *Interface) {
  Firmware::State &F = S();
  EFI_STATUS Status;
  if (!F.Enter("UninstallProtocolInterface", &Status)) {
    return Status;
  }
  // State::Uninstall leaves the handle in place even when its last protocol goes; removing it is
  // up to the caller.
  Status = F.Uninstall(Handle, Protocol, Interface);
  // The status is tested first so that Handles is indexed only for a handle that Uninstall has
  // accepted.
  if (Status == EFI_SUCCESS && F.Handles[Handle].Protocols.empty()) {
    F.RemoveHandle(Handle);
  }
  return Status;
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  Firmware::State &F = S();
  EFI_STATUS Status;
  if (!F.Enter("HandleProtocol", &Status)) {
    return Status;
  }
  // HandleProtocol has no agent argument, so the open is made in the name of the core image with
  // no controller.
  return F.Open(Handle, Protocol, Interface, F.CoreImageHandle, nullptr,
                EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface,
                               EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  Firmware::State &F = S();
  EFI_STATUS Status;
  if (!F.Enter("OpenProtocol", &Status)) {
    return Status;
  }
  return F.Open(Handle, Protocol, Interface, AgentHandle, ControllerHandle, Attributes);
}

EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                EFI_HANDLE ControllerHandle) {
  Firmware::State &F = S();
  EFI_STATUS Status;
  if (!F.Enter("CloseProtocol", &Status)) {
    return Status;
  }
  return F.Close(Handle, Protocol, AgentHandle, ControllerHandle);
}

// Returned buffers come from pool, as the caller frees them with FreePool.
template <typename T>
EFI_STATUS AllocateArray(Firmware::State &F, size_t Count, T **Buffer) {
  // Calls State::Allocate directly, so these arrays do not count in PoolAllocations or advance the
  // pool countdown. PoolExhausted still makes them fail. A count of 0 yields a valid block that
  // the caller must free.
  return F.Allocate(EfiBootServicesData, Count * sizeof(T), (void **)Buffer);
}

EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                          UINTN *EntryCount) {
  Firmware::State &F = S();
  EFI_STATUS Status;
  if (!F.Enter("OpenProtocolInformation", &Status)) {
    return Status;
  }
  if (Protocol == nullptr || EntryBuffer == nullptr || EntryCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // An unknown handle and a handle without the protocol give the same answer, EFI_NOT_FOUND.
  ProtocolEntry *Entry = F.Find(Handle, Protocol);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  // With no open records the call still succeeds, with a count of 0 and a buffer to free.
  Status = AllocateArray(F, Entry->Opens.size(), EntryBuffer);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  for (size_t Index = 0; Index < Entry->Opens.size(); Index++) {
    const OpenRecord &Open = Entry->Opens[Index];
    (*EntryBuffer)[Index] = {Open.AgentHandle, Open.ControllerHandle, Open.Attributes, Open.OpenCount};
  }
  *EntryCount = Entry->Opens.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                     UINTN *ProtocolBufferCount) {
  Firmware::State &F = S();
  EFI_STATUS Status;
  if (!F.Enter("ProtocolsPerHandle", &Status)) {
    return Status;
  }
  // The handle is checked before Handles is indexed below, so an unknown one is turned away first.
  if (!F.IsHandle(Handle) || ProtocolBuffer == nullptr || ProtocolBufferCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const std::vector<ProtocolEntry> &Protocols = F.Handles[Handle].Protocols;
  // Only the array of pointers comes from pool. The GUIDs it points at are not copied, so the
  // caller frees the array and nothing else.
  Status = AllocateArray(F, Protocols.size(), ProtocolBuffer);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  for (size_t Index = 0; Index < Protocols.size(); Index++) {
    (*ProtocolBuffer)[Index] = const_cast<EFI_GUID *>(Protocols[Index].Guid);
  }
  *ProtocolBufferCount = Protocols.size();
  return EFI_SUCCESS;
}

// Gathers matches in a local vector first, as the size of the pool array is known only after the
// search. The outputs are cleared ahead of the remaining checks, so later failures leave a count
// of 0 and a NULL buffer.
EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                     UINTN *NoHandles, EFI_HANDLE **Buffer) {
  Firmware::State &F = S();
  EFI_STATUS Status;
  if (!F.Enter("LocateHandleBuffer", &Status)) {
    return Status;
  }
  if (NoHandles == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *NoHandles = 0;
  *Buffer = nullptr;
  if (SearchType == ByRegisterNotify) {
    return EFI_UNSUPPORTED;
  }
  if (SearchType != AllHandles && SearchType != ByProtocol) {
    return EFI_INVALID_PARAMETER;
  }
  if (SearchType == ByProtocol && Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> Found;
  for (EFI_HANDLE Handle : F.HandleOrder) {
    // AllHandles is tested first, so Protocol is neither needed nor looked at for that search and
    // may be NULL.
    if (SearchType == AllHandles || F.Find(Handle, Protocol) != nullptr) {
      Found.push_back(Handle);
    }
  }
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  Status = AllocateArray(F, Found.size(), Buffer);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  std::memcpy(*Buffer, Found.data(), Found.size() * sizeof(EFI_HANDLE));
  *NoHandles = Found.size();
  return EFI_SUCCESS;
}

// Returns the interface of the first handle in HandleOrder that carries the protocol. Registration
// is ignored, and a protocol installed with a NULL interface still counts as found.
EFI_STATUS EFIAPI LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  Firmware::State &F = S();
  EFI_STATUS Status;
  if (!F.Enter("LocateProtocol", &Status)) {
    return Status;
  }
  if (Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  for (EFI_HANDLE Handle : F.HandleOrder) {
    if (ProtocolEntry *Entry = F.Find(Handle, Protocol)) {
      *Interface = Entry->Interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

using ProtocolPairs = std::vector<std::pair<EFI_GUID *, VOID *>>;

// Reads the (GUID pointer, interface pointer) pairs up to the NULL GUID.
#define SIM_READ_PROTOCOL_PAIRS(Pairs, Last)                    \
  do {                                                          \
    __builtin_ms_va_list Arguments;                             \
    __builtin_ms_va_start(Arguments, Last);                     \
    for (;;) {                                                  \
      EFI_GUID *Guid = __builtin_va_arg(Arguments, EFI_GUID *); \
      if (Guid == nullptr) {                                    \
        break;                                                  \
      }                                                         \
      VOID *Interface = __builtin_va_arg(Arguments, VOID *);    \
      (Pairs).emplace_back(Guid, Interface);                    \
    }                                                           \
    __builtin_ms_va_end(Arguments);                             \
  } while (0)

// Installs the pairs in order on one handle, which the first install creates when *Handle is NULL.
// If a pair is refused, the earlier ones are undone and *Handle gets its old value back.
EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...) {
  Firmware::State &F = S();
  EFI_STATUS Status;
  if (!F.Enter("InstallMultipleProtocolInterfaces", &Status)) {
    return Status;
  }
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ProtocolPairs Pairs;
  // The whole list is read before anything is installed, as the rollback needs to look up earlier
  // pairs by index.
  SIM_READ_PROTOCOL_PAIRS(Pairs, Handle);

  const EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  // Install may write a new handle to *Handle, so the caller's value is kept to tell afterwards
  // whether this call made the handle.
  EFI_HANDLE Original = *Handle;
  size_t Installed = 0;
  Status = EFI_SUCCESS;
  for (auto &[Guid, Interface] : Pairs) {
    // A device path must be unique across handles. This runs before the install, so the path being
    // added cannot match itself.
    if (std::memcmp(Guid, &DevicePathGuid, sizeof(EFI_GUID)) == 0 && Interface != nullptr &&
        DevicePathAlreadyInstalled(F, (const EFI_DEVICE_PATH_PROTOCOL *)Interface)) {
      Status = EFI_ALREADY_STARTED;
      break;
    }
    Status = F.Install(Handle, Guid, Interface);
    if (Status != EFI_SUCCESS) {
      break;
    }
    // Counts completed installs only. If the third pair is refused, Installed is 2 and the
    // rollback removes index 1, then index 0.
    Installed++;
  }
  if (Status == EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  // All or nothing: take back what this call installed, and the handle if it made one.
  while (Installed > 0) {
    Installed--;
    // Uses the state's own Uninstall rather than the member, so the rollback is not logged as a
    // call and cannot meet an injected failure.
    F.Uninstall(*Handle, Pairs[Installed].first, Pairs[Installed].second);
  }
  if (Original == nullptr && *Handle != nullptr) {
    // Only a handle made by this call is removed; one passed in by the caller stays, whatever it
    // carries.
    F.RemoveHandle(*Handle);
  }
  *Handle = Original;
  return Status;
}

// Removes the pairs in order and restores the earlier ones if one is refused. The handle goes away
// only when the whole call succeeds and leaves it without protocols.
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  Firmware::State &F = S();
  EFI_STATUS Status;
  if (!F.Enter("UninstallMultipleProtocolInterfaces", &Status)) {
    return Status;
  }
  ProtocolPairs Pairs;
  SIM_READ_PROTOCOL_PAIRS(Pairs, Handle);
  if (!F.IsHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  }

  // Remember each removed entry and its place, so that a refusal can put everything back
  // as it was, open records included.
  std::vector<std::pair<size_t, ProtocolEntry>> Removed;
  Status = EFI_SUCCESS;
  for (auto &[Guid, Interface] : Pairs) {
    ProtocolEntry *Entry = F.Find(Handle, Guid);
    if (Entry == nullptr) {
      Status = EFI_NOT_FOUND;
      break;
    }
    // The index holds for the list as it is now, with earlier pairs already gone. It must be taken
    // before Uninstall changes the list.
    size_t Position = (size_t)(Entry - F.Handles[Handle].Protocols.data());
    // A copy, because Uninstall may destroy the entry that Entry points to.
    ProtocolEntry Saved = *Entry;
    Status = F.Uninstall(Handle, Guid, Interface);
    if (Status != EFI_SUCCESS) {
      break;
    }
    Removed.emplace_back(Position, std::move(Saved));
  }
  std::vector<ProtocolEntry> &Protocols = F.Handles[Handle].Protocols;
  if (Status != EFI_SUCCESS) {
    // Undone last to first, since each position assumes the removals before it. From A, B, C,
    // removing A and then B records position 0 twice; putting back B gives B, C and then A gives
    // A, B, C.
    for (auto It = Removed.rbegin(); It != Removed.rend(); ++It) {
      Protocols.insert(Protocols.begin() + It->first, It->second);
    }
    return Status;
  }
  if (Protocols.empty()) {
    F.RemoveHandle(Handle);
  }
  return EFI_SUCCESS;
}

// ---- Memory utilities ----

VOID EFIAPI CopyMemMember(VOID *Destination, VOID *Source, UINTN Length) {
  S().Log("CopyMem");
  // UEFI lets the CopyMem buffers overlap, so memcpy would not do here.
  std::memmove(Destination, Source, Length);
}

VOID EFIAPI SetMemMember(VOID *Buffer, UINTN Size, UINT8 Value) {
  S().Log("SetMem");
  std::memset(Buffer, Value, Size);
}

// ---- Members the simulation does not implement ----

const char *gRefusedNames[64];

// Left undefined on purpose: a member whose type fits neither specialization below stops the build
// instead of getting a wrong stub.
template <int Id, typename Member>
struct Refused;

template <int Id, typename... Arguments>
struct Refused<Id, EFI_STATUS(EFIAPI *)(Arguments...)> {
  // Each Id makes a separate function, which is how a stub with no context argument knows its own
  // name.
  static EFI_STATUS EFIAPI Call(Arguments...) {
    // Works without a current firmware, unlike the simulated members, which abort through S(). The
    // refusal is logged but does not go through Enter.
    if (Firmware::State *Current = CurrentState()) {
      // Built on the first call, by which time the fill functions have set the name. Since Id is
      // part of the type, each refused member has its own string.
      static const std::string LoggedName = std::string("Unsupported:") + gRefusedNames[Id];
      Current->Log(LoggedName.c_str());
    }
    return EFI_UNSUPPORTED;
  }
};

template <int Id, typename... Arguments>
struct Refused<Id, VOID(EFIAPI *)(Arguments...)> {
  // With no status to return, the only sign of such a call is the message on stderr.
  static VOID EFIAPI Call(Arguments...) {
    std::fprintf(stderr, "sim: %s is not simulated\n", gRefusedNames[Id]);
  }
};

// Takes the stub's signature from the table member itself, so the two cannot drift apart. The
// bound in the assertion must match the size of gRefusedNames.
#define SIM_REFUSE_AS(Id, Table, Member)                           \
  do {                                                             \
    static_assert(Id < 64, "more refused members than names");     \
    (Table).Member = &Refused<Id, decltype((Table).Member)>::Call; \
    gRefusedNames[Id] = #Member;                                   \
  } while (0)
#define SIM_REFUSE_WITH(Id, Table, Member) SIM_REFUSE_AS(Id, Table, Member)
// __COUNTER__ gives a new number at each use and is expanded before SIM_REFUSE_AS repeats it, so
// the stub and its name share one Id. Using the same Id twice for one signature would make two
// members share a stub and a name.
#define SIM_REFUSE(Table, Member) SIM_REFUSE_WITH(__COUNTER__, Table, Member)

}  // namespace

// Wires the simulated members and gives the others a refusing stub, so that a driver calling one
// gets a logged EFI_UNSUPPORTED instead of a jump through an empty pointer. The functions find the
// firmware at call time, so the table holds nothing tied to one instance.
void FillBootServices(EFI_BOOT_SERVICES &Table) {
  Table.RaiseTPL = RaiseTpl;
  Table.RestoreTPL = RestoreTpl;
  SIM_REFUSE(Table, AllocatePages);
  SIM_REFUSE(Table, FreePages);
  SIM_REFUSE(Table, GetMemoryMap);
  Table.AllocatePool = AllocatePool;
  Table.FreePool = FreePool;
  SIM_REFUSE(Table, CreateEvent);
  SIM_REFUSE(Table, SetTimer);
  SIM_REFUSE(Table, WaitForEvent);
  SIM_REFUSE(Table, SignalEvent);
  SIM_REFUSE(Table, CloseEvent);
  SIM_REFUSE(Table, CheckEvent);
  Table.InstallProtocolInterface = InstallProtocolInterface;
  SIM_REFUSE(Table, ReinstallProtocolInterface);
  Table.UninstallProtocolInterface = UninstallProtocolInterface;
  Table.HandleProtocol = HandleProtocol;
  Table.Reserved = nullptr;
  SIM_REFUSE(Table, RegisterProtocolNotify);
  SIM_REFUSE(Table, LocateHandle);
  SIM_REFUSE(Table, LocateDevicePath);
  SIM_REFUSE(Table, InstallConfigurationTable);
  SIM_REFUSE(Table, LoadImage);
  SIM_REFUSE(Table, StartImage);
  SIM_REFUSE(Table, Exit);
  SIM_REFUSE(Table, UnloadImage);
  SIM_REFUSE(Table, ExitBootServices);
  SIM_REFUSE(Table, GetNextMonotonicCount);
  SIM_REFUSE(Table, Stall);
  SIM_REFUSE(Table, SetWatchdogTimer);
  SIM_REFUSE(Table, ConnectController);
  SIM_REFUSE(Table, DisconnectController);
  Table.OpenProtocol = OpenProtocol;
  Table.CloseProtocol = CloseProtocol;
  Table.OpenProtocolInformation = OpenProtocolInformation;
  Table.ProtocolsPerHandle = ProtocolsPerHandle;
  Table.LocateHandleBuffer = LocateHandleBuffer;
  Table.LocateProtocol = LocateProtocol;
  Table.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  Table.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
  SIM_REFUSE(Table, CalculateCrc32);
  Table.CopyMem = CopyMemMember;
  Table.SetMem = SetMemMember;
  SIM_REFUSE(Table, CreateEventEx);
}

// No runtime service is simulated. The Ids carry on from those used for the boot services, so both
// tables share the 64 name slots.
void FillRuntimeServices(EFI_RUNTIME_SERVICES &Table) {
  SIM_REFUSE(Table, GetTime);
  SIM_REFUSE(Table, SetTime);
  SIM_REFUSE(Table, GetWakeupTime);
  SIM_REFUSE(Table, SetWakeupTime);
  SIM_REFUSE(Table, SetVirtualAddressMap);
  SIM_REFUSE(Table, ConvertPointer);
  SIM_REFUSE(Table, GetVariable);
  SIM_REFUSE(Table, GetNextVariableName);
  SIM_REFUSE(Table, SetVariable);
  SIM_REFUSE(Table, GetNextHighMonotonicCount);
  // ResetSystem returns nothing, so it gets the VOID stub, which prints a message and returns to
  // the caller.
  SIM_REFUSE(Table, ResetSystem);
  SIM_REFUSE(Table, UpdateCapsule);
  SIM_REFUSE(Table, QueryCapsuleCapabilities);
  SIM_REFUSE(Table, QueryVariableInfo);
}

}  // namespace sim
