// The handle database: handles, the protocol interfaces on them and the open records of
// each interface, with the rules of the UEFI protocol-handler services.
#include <cstring>

#include "Library/DevicePathLib.h"
#include "SimFirmwareState.h"

namespace sim {

namespace {

bool SameGuid(const EFI_GUID *A, const EFI_GUID *B) {
  // EFI_GUID is 16 bytes without padding, so comparing raw bytes is exact. Neither pointer may be
  // null.
  return std::memcmp(A, B, sizeof(EFI_GUID)) == 0;
}

bool SameDevicePath(const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B) {
  UINTN SizeA = GetDevicePathSize(A);
  // GetDevicePathSize gives 0 for a null path, so such a path equals nothing, not even another
  // null one. The sizes are compared before the bytes, which keeps memcmp within both paths.
  return SizeA != 0 && SizeA == GetDevicePathSize(B) && std::memcmp(A, B, SizeA) == 0;
}

}  // namespace

EFI_HANDLE Firmware::State::NewHandle() {
  // Each token is a separate allocation, so its address, which is the handle, stays put when the
  // vector grows. The number stored in it is just its index.
  HandleTokens.push_back(std::make_unique<uint64_t>(HandleTokens.size()));
  EFI_HANDLE Handle = HandleTokens.back().get();
  // The bare subscript inserts an empty entry, and that entry is what makes IsHandle accept the
  // new handle.
  Handles[Handle];
  HandleOrder.push_back(Handle);
  return Handle;
}

void Firmware::State::RemoveHandle(EFI_HANDLE Handle) {
  // Takes the handle's protocols and their open records along. The token stays in HandleTokens,
  // which keeps the address from being reused.
  Handles.erase(Handle);
  for (auto It = HandleOrder.begin(); It != HandleOrder.end(); ++It) {
    if (*It == Handle) {
      HandleOrder.erase(It);
      break;
    }
  }
}

const EFI_GUID *Firmware::State::Intern(const EFI_GUID &Guid) {
  for (const EFI_GUID &Known : InternedGuids) {
    if (SameGuid(&Known, &Guid)) {
      return &Known;
    }
  }
  // Appending to a deque leaves references to its existing elements valid, which the Guid pointers
  // in the protocol entries depend on; a vector could move them when it grows.
  InternedGuids.push_back(Guid);
  return &InternedGuids.back();
}

// Returns a pointer into the handle's protocol vector, so it must not be kept across an Install or
// Uninstall on that handle. A null or unknown handle gives nullptr, but Protocol itself must not
// be null.
ProtocolEntry *Firmware::State::Find(EFI_HANDLE Handle, const EFI_GUID *Protocol) {
  auto It = Handles.find(Handle);
  if (It == Handles.end()) {
    return nullptr;
  }
  for (ProtocolEntry &Entry : It->second.Protocols) {
    if (SameGuid(Entry.Guid, Protocol)) {
      return &Entry;
    }
  }
  return nullptr;
}

EFI_STATUS Firmware::State::Install(EFI_HANDLE *Handle, const EFI_GUID *Protocol, VOID *Interface) {
  if (Handle == nullptr || Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*Handle != nullptr && !IsHandle(*Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  // A handle carries at most one interface per GUID, which is why Find can stop at its first
  // match.
  if (*Handle != nullptr && Find(*Handle, Protocol) != nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The handle is created only after every check has passed, so a refused install leaves no empty
  // handle behind.
  if (*Handle == nullptr) {
    *Handle = NewHandle();
  }
  Handles[*Handle].Protocols.push_back(ProtocolEntry{Intern(*Protocol), Interface, {}});
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::State::Uninstall(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface) {
  if (Protocol == nullptr || !IsHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  ProtocolEntry *Entry = Find(Handle, Protocol);
  // The caller must name the very interface that was installed; the right GUID with another
  // pointer counts as not found.
  if (Entry == nullptr || Entry->Interface != Interface) {
    return EFI_NOT_FOUND;
  }
  // Real firmware would first ask the driver to stop; here the driver still holds it.
  for (const OpenRecord &Open : Entry->Opens) {
    // Only opens with the BY_DRIVER bit block removal. Records of other kinds disappear together
    // with the entry.
    if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      return EFI_ACCESS_DENIED;
    }
  }
  std::vector<ProtocolEntry> &Protocols = Handles[Handle].Protocols;
  // Entry points into this same vector, so the subtraction gives its index. The handle stays in
  // the database even when this was its last protocol; RemoveHandle is a separate step.
  Protocols.erase(Protocols.begin() + (Entry - Protocols.data()));
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::State::Open(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                                 EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes) {
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A pure presence test hands back no interface, so it alone may pass a null Interface pointer.
  if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    if (Interface == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // Cleared before anything else is checked, so no failure leaves a stale interface.
    *Interface = nullptr;
  }
  if (!IsHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  // The whole value is matched rather than single bits, so a combination not listed here, such as
  // BY_DRIVER with GET_PROTOCOL, is rejected as invalid.
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      if (!IsHandle(Agent) || !IsHandle(Controller) || Handle == Controller) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (!IsHandle(Agent) || !IsHandle(Controller)) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (!IsHandle(Agent)) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    // These three do not check Agent or Controller, so either may be null.
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }

  ProtocolEntry *Entry = Find(Handle, Protocol);
  if (Entry == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // Returns before the records are touched, so testing for a protocol leaves no trace in Opens.
  if (Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    return EFI_SUCCESS;
  }

  bool HeldExclusive = false;
  bool HeldBySameDriver = false;
  bool HeldByOtherDriver = false;
  for (const OpenRecord &Open : Entry->Opens) {
    HeldExclusive |= (Open.Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0;
    if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      (Open.AgentHandle == Agent ? HeldBySameDriver : HeldByOtherDriver) = true;
    }
  }
  bool WantsDriver = (Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
  bool WantsExclusive = (Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0;
  // Tested before the exclusive check so that a driver repeating its own BY_DRIVER | EXCLUSIVE
  // open gets EFI_ALREADY_STARTED and the interface, not EFI_ACCESS_DENIED. Only the agent is
  // compared, not the controller.
  if (WantsDriver && HeldBySameDriver) {
    *Interface = Entry->Interface;
    return EFI_ALREADY_STARTED;
  }
  // GET_PROTOCOL and BY_HANDLE_PROTOCOL opens are missing from this test, so they succeed even
  // while someone holds the protocol exclusively.
  if ((WantsDriver || WantsExclusive || Attributes == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) &&
      HeldExclusive) {
    return EFI_ACCESS_DENIED;
  }
  // An exclusive open would make real firmware disconnect the other drivers; the simulation
  // runs no connection manager, so they keep their hold.
  if ((WantsDriver || WantsExclusive) && HeldByOtherDriver) {
    return EFI_ACCESS_DENIED;
  }

  *Interface = Entry->Interface;
  for (OpenRecord &Open : Entry->Opens) {
    // Two GET_PROTOCOL opens by one agent for one controller share a record with OpenCount 2; a
    // different attribute value gets its own record. Driver and exclusive opens stay at 1, because
    // repeating one has already returned above.
    if (Open.AgentHandle == Agent && Open.ControllerHandle == Controller && Open.Attributes == Attributes) {
      Open.OpenCount++;
      return EFI_SUCCESS;
    }
  }
  Entry->Opens.push_back(OpenRecord{Agent, Controller, Attributes, 1});
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::State::Close(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE Agent,
                                  EFI_HANDLE Controller) {
  if (Protocol == nullptr || !IsHandle(Handle) || !IsHandle(Agent) ||
      (Controller != nullptr && !IsHandle(Controller))) {
    return EFI_INVALID_PARAMETER;
  }
  ProtocolEntry *Entry = Find(Handle, Protocol);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  size_t Before = Entry->Opens.size();
  std::vector<OpenRecord> Kept;
  for (const OpenRecord &Open : Entry->Opens) {
    // Attributes and OpenCount play no part, so a single Close drops every record of this agent
    // and controller, even one opened twice. A null Controller matches only records that were
    // opened with a null one.
    if (Open.AgentHandle != Agent || Open.ControllerHandle != Controller) {
      Kept.push_back(Open);
    }
  }
  // An unchanged size means that no record matched the pair.
  if (Kept.size() == Before) {
    return EFI_NOT_FOUND;
  }
  Entry->Opens = std::move(Kept);
  return EFI_SUCCESS;
}

// Used by InstallMultipleProtocolInterfaces: a device path may be installed once only.
bool DevicePathAlreadyInstalled(Firmware::State &S, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
  for (auto &[Handle, Entry] : S.Handles) {
    for (const ProtocolEntry &Protocol : Entry.Protocols) {
      // The whole database is searched and paths are compared by content, so a copy of an
      // installed path at another address is found too. Entries with a null interface are skipped.
      if (SameGuid(Protocol.Guid, &DevicePathGuid) && Protocol.Interface != nullptr &&
          SameDevicePath((const EFI_DEVICE_PATH_PROTOCOL *)Protocol.Interface, Path)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace sim
