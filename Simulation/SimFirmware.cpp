// sim::Firmware: builds the system table over the simulated services, makes itself the
// current firmware, and answers the tests' questions about its state.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SimFirmwareState.h"

namespace sim {

namespace {

// Null whenever no Firmware is alive. The constructor sets this and gCurrentState together and the
// destructor clears both, so code that tests one may rely on the other.
Firmware *gCurrent = nullptr;
Firmware::State *gCurrentState = nullptr;

// The protocol that marks an image handle before the image installs anything of its own.
EFI_GUID gSimImageMarkerGuid = {0x7ab1e5c0, 0x0410, 0x4d1e, {0x9a, 0x51, 0x5e, 0x1a, 0x6e, 0x00, 0x00, 0x01}};
UINT8 gSimImageMarker;

const CHAR16 kFirmwareVendor[] = u"Tav410 host simulation";
// The major number sits in the upper 16 bits and the minor in the lower: (2 << 16) | 70 is
// 0x00020046, which is UEFI 2.7.
constexpr UINT32 kUefiRevision = (2u << 16) | 70u;

// Size is the size of the whole table, not of the header alone. No checksum is computed, so CRC32
// stays zero.
void FillHeader(EFI_TABLE_HEADER &Header, UINT64 Signature, UINT32 Size) {
  Header.Signature = Signature;
  Header.Revision = kUefiRevision;
  Header.HeaderSize = Size;
  Header.CRC32 = 0;
  Header.Reserved = 0;
}

}  // namespace

Firmware::State *CurrentState() {
  return gCurrentState;
}

Firmware::Firmware() : State_(new State()) {
  if (gCurrent != nullptr) {
    std::fprintf(stderr, "sim: a second Firmware while another is current\n");
    std::abort();
  }
  State &S = *State_;
  // Starting from all zeros means that a table member no later step sets reads as a null pointer.
  std::memset(&S.BootServices, 0, sizeof(S.BootServices));
  std::memset(&S.RuntimeServices, 0, sizeof(S.RuntimeServices));
  std::memset(&S.SystemTable, 0, sizeof(S.SystemTable));
  FillHeader(S.BootServices.Hdr, EFI_BOOT_SERVICES_SIGNATURE, sizeof(EFI_BOOT_SERVICES));
  FillBootServices(S.BootServices);
  FillHeader(S.RuntimeServices.Hdr, EFI_RUNTIME_SERVICES_SIGNATURE, sizeof(EFI_RUNTIME_SERVICES));
  FillRuntimeServices(S.RuntimeServices);
  FillHeader(S.SystemTable.Hdr, EFI_SYSTEM_TABLE_SIGNATURE, sizeof(EFI_SYSTEM_TABLE));
  // The table's field is a pointer to non-const, but the string behind it is constant, so nothing
  // may write through it.
  S.SystemTable.FirmwareVendor = const_cast<CHAR16 *>(kFirmwareVendor);
  S.SystemTable.FirmwareRevision = 0x00010000;
  S.SystemTable.BootServices = &S.BootServices;
  S.SystemTable.RuntimeServices = &S.RuntimeServices;

  // The firmware becomes current only after its tables are filled, so nobody can reach a
  // half-built one through Current() or CurrentState().
  gCurrent = this;
  gCurrentState = State_;
  // The core's handle is an ordinary database entry, so HandleCount includes it before any image
  // or controller exists.
  S.CoreImageHandle = CreateImageHandle();
}

Firmware::~Firmware() {
  // Whatever the code under test left in pool goes with the firmware.
  State_->FreeAll();
  // The Pool map holds raw pointers, so deleting the state would not release the blocks; FreeAll
  // has to run first. Handles, interned GUIDs and both service tables end here too, and pointers
  // to them must not be used afterwards.
  delete State_;
  gCurrent = nullptr;
  gCurrentState = nullptr;
}

Firmware &Firmware::Current() {
  if (gCurrent == nullptr) {
    std::fprintf(stderr, "sim: boot services used with no sim::Firmware alive\n");
    std::abort();
  }
  return *gCurrent;
}

Firmware *Firmware::CurrentOrNull() {
  return gCurrent;
}

EFI_SYSTEM_TABLE *Firmware::SystemTable() {
  return &State_->SystemTable;
}
EFI_BOOT_SERVICES *Firmware::BootServices() {
  return &State_->BootServices;
}

EFI_HANDLE Firmware::CreateImageHandle() {
  EFI_HANDLE Handle = nullptr;
  // A null handle makes Install create a new one, and with that handle and two valid addresses it
  // has no failing path, so the status is not checked. Calling the state directly keeps this out
  // of the boot-service count and log. All image handles share the one marker byte as their
  // interface.
  State_->Install(&Handle, &gSimImageMarkerGuid, &gSimImageMarker);
  return Handle;
}

EFI_HANDLE Firmware::FirmwareImageHandle() const {
  return State_->CoreImageHandle;
}

size_t Firmware::OutstandingPoolBlocks() const {
  return State_->Pool.size();
}
size_t Firmware::OutstandingPoolBytes() const {
  return State_->PoolBytes;
}
uint64_t Firmware::PoolAllocationCount() const {
  return State_->PoolAllocations;
}
// Only arms the countdown. A second call replaces the first, so at most one pool failure is
// pending from here.
void Firmware::FailPoolAllocation(uint64_t Nth) {
  State_->PoolFailCountdown = Nth;
}
void Firmware::SetPoolExhausted(bool Exhausted) {
  State_->PoolExhausted = Exhausted;
}

void Firmware::LimitFreshPoolFill(size_t Bytes) {
  State_->FreshPoolFillLimit = Bytes;
}

void Firmware::RecycleLargePoolBlocks(size_t Bytes) {
  State_->RecycleFromBytes = Bytes;
}

EFI_MEMORY_TYPE Firmware::PoolTypeOf(const void *Buffer) const {
  // Matches only the exact address a block starts at; a pointer into the middle of a block counts
  // as unknown. The cast is there for the map's key type, and nothing is written through it.
  auto It = State_->Pool.find(const_cast<void *>(Buffer));
  return It == State_->Pool.end() ? EfiMaxMemoryType : It->second.Type;
}

uint64_t Firmware::BootServiceCallCount() const {
  return State_->CallCount;
}
void Firmware::FailBootServiceCall(uint64_t Nth, EFI_STATUS Status) {
  // Countdown and status are replaced as a pair, so a new request drops one that has not fired
  // yet.
  State_->CallFailCountdown = Nth;
  State_->CallFailStatus = Status;
}
const std::vector<std::string> &Firmware::BootServiceCallLog() const {
  // The log only grows between clears, so the text needs only the names added since.
  std::vector<std::string> &Text = State_->CallLogText;
  // With 3 strings cached and 5 names logged, only entries 3 and 4 are converted. The caller gets
  // a reference to the cache, which later boot-service calls do not extend until this method runs
  // again.
  for (size_t I = Text.size(); I < State_->CallLog.size(); I++) {
    Text.emplace_back(State_->CallLog[I]);
  }
  return Text;
}
void Firmware::ClearBootServiceCallLog() {
  // Both lists must be emptied together: the text's length marks how far the log has been
  // converted, so leftover strings would make the next names be skipped.
  State_->CallLog.clear();
  State_->CallLogText.clear();
}

EFI_TPL Firmware::CurrentTpl() const {
  return State_->Tpl;
}
uint64_t Firmware::TplFaultCount() const {
  return State_->TplFaults;
}

bool Firmware::HandleExists(EFI_HANDLE Handle) const {
  return State_->IsHandle(Handle);
}
size_t Firmware::HandleCount() const {
  return State_->Handles.size();
}

std::vector<EFI_GUID> Firmware::ProtocolsOn(EFI_HANDLE Handle) const {
  // The GUIDs are copied out, so the list stays valid after the handle or firmware goes. An
  // unknown handle gives an empty list.
  std::vector<EFI_GUID> Guids;
  auto It = State_->Handles.find(Handle);
  if (It != State_->Handles.end()) {
    for (const ProtocolEntry &Entry : It->second.Protocols) {
      Guids.push_back(*Entry.Guid);
    }
  }
  return Guids;
}

VOID *Firmware::InterfaceOn(EFI_HANDLE Handle, const EFI_GUID &Protocol) const {
  // Looks straight into the database, so no open record is made. A null result can also mean that
  // the protocol is present but was installed with a null interface.
  ProtocolEntry *Entry = State_->Find(Handle, &Protocol);
  return Entry != nullptr ? Entry->Interface : nullptr;
}

std::vector<OpenRecord> Firmware::OpenRecords(EFI_HANDLE Handle, const EFI_GUID &Protocol) const {
  ProtocolEntry *Entry = State_->Find(Handle, &Protocol);
  // The result is a snapshot by value. It is empty both when the protocol is absent and when
  // nobody has opened it.
  return Entry != nullptr ? Entry->Opens : std::vector<OpenRecord>();
}

size_t Firmware::OpenRecordCount() const {
  size_t Count = 0;
  for (const auto &[Handle, Entry] : State_->Handles) {
    for (const ProtocolEntry &Protocol : Entry.Protocols) {
      // Counts records, not opens: a record whose OpenCount is 2 adds 1 here.
      Count += Protocol.Opens.size();
    }
  }
  return Count;
}

std::vector<EFI_HANDLE> Firmware::HandlesWith(const EFI_GUID &Protocol) const {
  std::vector<EFI_HANDLE> Found;
  // Walks the creation-order list because the Handles map is sorted by address, which can differ
  // from run to run.
  for (EFI_HANDLE Handle : State_->HandleOrder) {
    if (State_->Find(Handle, &Protocol) != nullptr) {
      Found.push_back(Handle);
    }
  }
  return Found;
}

Uart16550 &Firmware::Uart() {
  return State_->Uart;
}
std::string Firmware::SerialOutput() const {
  return State_->Uart.Transmitted();
}
void Firmware::ClearSerialOutput() {
  State_->Uart.ClearTransmitted();
}
const std::vector<PortAccess> &Firmware::PortAccesses() const {
  return State_->PortAccesses;
}
void Firmware::ClearPortAccesses() {
  State_->PortAccesses.clear();
}

}  // namespace sim
