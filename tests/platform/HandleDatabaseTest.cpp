// The simulated handle database follows the UEFI protocol-handler rules that drivers rely
// on: open attributes, open records, all-or-nothing multiple (un)installation.
#include <gtest/gtest.h>

#include <vector>

#include "Protocol/DevicePath.h"
#include "SimFirmware.h"

namespace {

// These values only need to differ from one another. kAbsentGuid is never installed, which makes
// it the probe for lookups that must fail.
EFI_GUID kWidgetGuid = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
EFI_GUID kGadgetGuid = {0x66666666, 0x7777, 0x8888, {0x99, 0x99, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}};
EFI_GUID kAbsentGuid = {0xDEADBEEF, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 1}};

// A controller carrying two protocols and two driver images.
class HandleDatabase : public ::testing::Test {
 protected:
  // Controller and Child are null when the body runs, and installing on a null handle creates a
  // new one. The order is relied on later: Controller is created before Child, and Widget is
  // installed before Gadget.
  HandleDatabase() {
    BootServices = Firmware.BootServices();
    DriverA = Firmware.CreateImageHandle();
    DriverB = Firmware.CreateImageHandle();
    EXPECT_EQ(BootServices->InstallMultipleProtocolInterfaces(&Controller, &kWidgetGuid, &Widget,
                                                              &kGadgetGuid, &Gadget, nullptr),
              EFI_SUCCESS);
    EXPECT_EQ(BootServices->InstallMultipleProtocolInterfaces(&Child, &kGadgetGuid, &ChildGadget, nullptr),
              EFI_SUCCESS);
  }

  // Opens the Widget interface of Controller for the given agent. Without a fourth argument the
  // controller handle is Controller itself, as when a driver opens the device it manages, and
  // CloseProtocol must name the same agent and controller to drop the record.
  EFI_STATUS Open(EFI_HANDLE Agent, UINT32 Attributes, VOID **Interface,
                  EFI_HANDLE ControllerHandle = nullptr) {
    return BootServices->OpenProtocol(Controller, &kWidgetGuid, Interface, Agent,
                                      ControllerHandle != nullptr ? ControllerHandle : Controller,
                                      Attributes);
  }

  sim::Firmware Firmware;
  EFI_BOOT_SERVICES *BootServices;
  EFI_HANDLE DriverA;
  EFI_HANDLE DriverB;
  // Must start as null, since a non-null value would be taken as an existing handle to install on.
  EFI_HANDLE Controller = nullptr;
  EFI_HANDLE Child = nullptr;
  // The interfaces are plain integers because the database is only asked to store and return their
  // addresses; their values play no part.
  int Widget = 1;
  int Gadget = 2;
  int ChildGadget = 3;
};

// Each mode is a separate bit. Of the combinations tried below, only by-driver together with
// exclusive is accepted.
constexpr UINT32 kByDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr UINT32 kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;
constexpr UINT32 kGet = EFI_OPEN_PROTOCOL_GET_PROTOCOL;
constexpr UINT32 kByHandle = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL;
constexpr UINT32 kTest = EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
constexpr UINT32 kByChild = EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;

// Each case first opens the interface for the agents in Held, then lets Who try with Attributes.
// For "another driver", A holds it by driver, so B gets EFI_ACCESS_DENIED and its out pointer
// turns from &Gadget to null.
TEST_F(HandleDatabase, OpenAnswersByAttributesAndWhoAlreadyHoldsTheInterface) {
  enum Agent { A, B };
  struct Case {
    const char *Name;
    std::vector<std::pair<Agent, UINT32>> Held;
    Agent Who;
    UINT32 Attributes;
    EFI_STATUS Expected;
    // Not the same as success: EFI_ALREADY_STARTED still hands out the interface, while a
    // successful test open hands out none.
    bool InterfaceReturned;
  } Cases[] = {
      {"first driver", {}, A, kByDriver, EFI_SUCCESS, true},
      {"same driver again", {{A, kByDriver}}, A, kByDriver, EFI_ALREADY_STARTED, true},
      {"another driver", {{A, kByDriver}}, B, kByDriver, EFI_ACCESS_DENIED, false},
      {"get beside a driver", {{A, kByDriver}}, B, kGet, EFI_SUCCESS, true},
      {"by handle beside a driver", {{A, kByDriver}}, B, kByHandle, EFI_SUCCESS, true},
      {"test beside a driver", {{A, kByDriver}}, B, kTest, EFI_SUCCESS, false},
      {"driver beside a get", {{A, kGet}}, B, kByDriver, EFI_SUCCESS, true},
      {"driver against exclusive", {{A, kExclusive}}, B, kByDriver, EFI_ACCESS_DENIED, false},
      {"exclusive against exclusive", {{A, kExclusive}}, B, kExclusive, EFI_ACCESS_DENIED, false},
      {"exclusive against a driver (nothing disconnects it)",
       {{A, kByDriver}},
       B,
       kExclusive,
       EFI_ACCESS_DENIED,
       false},
      {"same exclusive driver again",
       {{A, kByDriver | kExclusive}},
       A,
       kByDriver | kExclusive,
       EFI_ALREADY_STARTED,
       true},
      {"get beside exclusive", {{A, kExclusive}}, B, kGet, EFI_SUCCESS, true},
      {"no attribute", {}, A, 0, EFI_INVALID_PARAMETER, false},
      {"two modes at once", {}, A, kGet | kByHandle, EFI_INVALID_PARAMETER, false},
      {"unknown bit", {}, A, 0x40, EFI_INVALID_PARAMETER, false},
  };
  for (const Case &C : Cases) {
    sim::Firmware::Current();  // the fixture's firmware
    // The holders must get in without conflict, otherwise the case would measure something other
    // than its name says.
    for (const auto &[Holder, Attributes] : C.Held) {
      VOID *Ignored;
      ASSERT_EQ(Open(Holder == A ? DriverA : DriverB, Attributes, &Ignored), EFI_SUCCESS) << C.Name;
    }
    // Starts at a valid but wrong address, so both outcomes are visible: the interface written, or
    // the pointer cleared to null.
    VOID *Interface = &Gadget;
    EXPECT_EQ(Open(C.Who == A ? DriverA : DriverB, C.Attributes, &Interface), C.Expected) << C.Name;
    // A test open only asks whether the protocol is present, so nothing is required of the out
    // pointer.
    if (C.Attributes != kTest) {
      EXPECT_EQ(Interface, C.InterfaceReturned ? (VOID *)&Widget : nullptr) << C.Name;
    }
    // Back to no opens for the next case.
    BootServices->CloseProtocol(Controller, &kWidgetGuid, DriverA, Controller);
    // Both agents are closed whether or not they hold a record. An agent without one gets
    // EFI_NOT_FOUND, so the statuses are not compared.
    BootServices->CloseProtocol(Controller, &kWidgetGuid, DriverB, Controller);
    // A leftover record would change the answer of the next case, so the test stops here instead
    // of going on.
    ASSERT_TRUE(Firmware.OpenRecords(Controller, kWidgetGuid).empty()) << C.Name;
  }
}

TEST_F(HandleDatabase, OpenRefusesBadHandlesAndArguments) {
  VOID *Interface = &Gadget;
  // The address of a local variable is non-null but was never handed out by the database, so it
  // must be recognized as no handle.
  int NotAHandle = 0;
  EXPECT_EQ(BootServices->OpenProtocol(&NotAHandle, &kWidgetGuid, &Interface, DriverA, Controller, kGet),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootServices->OpenProtocol(nullptr, &kWidgetGuid, &Interface, DriverA, Controller, kGet),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootServices->OpenProtocol(Controller, nullptr, &Interface, DriverA, Controller, kGet),
            EFI_INVALID_PARAMETER);
  // Same call as the accepted ones but with no place for the interface. Only a test open may leave
  // that pointer null, as the last check of this test shows.
  EXPECT_EQ(BootServices->OpenProtocol(Controller, &kWidgetGuid, nullptr, DriverA, Controller, kGet),
            EFI_INVALID_PARAMETER);
  // A by-driver open is recorded under its agent, so the agent may not be null.
  EXPECT_EQ(BootServices->OpenProtocol(Controller, &kWidgetGuid, &Interface, nullptr, Controller, kByDriver),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BootServices->OpenProtocol(Controller, &kWidgetGuid, &Interface, DriverA, &NotAHandle, kByDriver),
            EFI_INVALID_PARAMETER);
  // A child controller must be another handle than the one opened.
  EXPECT_EQ(BootServices->OpenProtocol(Controller, &kWidgetGuid, &Interface, DriverA, Controller, kByChild),
            EFI_INVALID_PARAMETER);
  // The same call with Child as controller is accepted, so it was the controller handle that
  // caused the refusal before.
  EXPECT_EQ(BootServices->OpenProtocol(Controller, &kWidgetGuid, &Interface, DriverA, Child, kByChild),
            EFI_SUCCESS);
  // The one record belongs to the child open; the refused calls before it left none.
  EXPECT_EQ(Firmware.OpenRecordCount(), 1u);

  // A protocol the handle lacks: unsupported, and the out pointer cleared.
  Interface = &Gadget;
  EXPECT_EQ(BootServices->OpenProtocol(Controller, &kAbsentGuid, &Interface, DriverA, Controller, kByDriver),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Interface, nullptr);
  // With a null out pointer, the test open still tells a missing protocol from a present one by
  // its status alone.
  EXPECT_EQ(BootServices->OpenProtocol(Controller, &kAbsentGuid, nullptr, DriverA, Controller, kTest),
            EFI_UNSUPPORTED);
  EXPECT_EQ(BootServices->OpenProtocol(Controller, &kWidgetGuid, nullptr, DriverA, Controller, kTest),
            EFI_SUCCESS);
}

// Records are kept per agent, controller and attributes. Two get opens by A share one record with
// count 2, its by-driver open adds a second and B's get open a third, so five opens end as three
// records.
TEST_F(HandleDatabase, OpenRecordsCountRepeatsAndCloseRemovesAnAgentsRecords) {
  VOID *Interface;
  ASSERT_EQ(Open(DriverA, kGet, &Interface), EFI_SUCCESS);
  ASSERT_EQ(Open(DriverA, kGet, &Interface), EFI_SUCCESS);
  ASSERT_EQ(Open(DriverA, kByDriver, &Interface), EFI_SUCCESS);
  ASSERT_EQ(Open(DriverB, kGet, &Interface), EFI_SUCCESS);
  ASSERT_EQ(Open(DriverA, kTest, nullptr), EFI_SUCCESS);  // leaves no record

  std::vector<sim::OpenRecord> Records = Firmware.OpenRecords(Controller, kWidgetGuid);
  ASSERT_EQ(Records.size(), 3u);
  // Records stand in the order of their first opening, which the indexes below depend on.
  EXPECT_EQ(Records[0].AgentHandle, DriverA);
  EXPECT_EQ(Records[0].ControllerHandle, Controller);
  EXPECT_EQ(Records[0].Attributes, kGet);
  EXPECT_EQ(Records[0].OpenCount, 2u);
  EXPECT_EQ(Records[1].Attributes, kByDriver);
  EXPECT_EQ(Records[2].AgentHandle, DriverB);

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  // The boot service returns the same records as a pool buffer, which the caller has to free.
  ASSERT_EQ(BootServices->OpenProtocolInformation(Controller, &kWidgetGuid, &Entries, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 3u);
  EXPECT_EQ(Entries[0].OpenCount, 2u);
  EXPECT_EQ(Entries[1].Attributes, kByDriver);
  EXPECT_EQ(BootServices->FreePool(Entries), EFI_SUCCESS);

  // Close takes no attributes: one call removes both of A's records, even the one with count 2,
  // and leaves B's alone.
  EXPECT_EQ(BootServices->CloseProtocol(Controller, &kWidgetGuid, DriverA, Controller), EFI_SUCCESS);
  Records = Firmware.OpenRecords(Controller, kWidgetGuid);
  ASSERT_EQ(Records.size(), 1u);
  EXPECT_EQ(Records[0].AgentHandle, DriverB);
  // A's records went with the first close, so there is nothing left to match.
  EXPECT_EQ(BootServices->CloseProtocol(Controller, &kWidgetGuid, DriverA, Controller), EFI_NOT_FOUND);
  EXPECT_EQ(BootServices->CloseProtocol(Controller, &kAbsentGuid, DriverB, Controller), EFI_NOT_FOUND);
  EXPECT_EQ(BootServices->CloseProtocol(Controller, &kWidgetGuid, nullptr, Controller),
            EFI_INVALID_PARAMETER);
}

TEST_F(HandleDatabase, HandleProtocolOpensOnBehalfOfTheFirmware) {
  VOID *Interface = nullptr;
  // HandleProtocol has no agent argument, so the open is recorded under the firmware's own image
  // handle with the by-handle attribute.
  EXPECT_EQ(BootServices->HandleProtocol(Controller, &kGadgetGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &Gadget);
  std::vector<sim::OpenRecord> Records = Firmware.OpenRecords(Controller, kGadgetGuid);
  ASSERT_EQ(Records.size(), 1u);
  EXPECT_EQ(Records[0].AgentHandle, Firmware.FirmwareImageHandle());
  EXPECT_EQ(Records[0].Attributes, kByHandle);
  EXPECT_EQ(BootServices->HandleProtocol(Controller, &kAbsentGuid, &Interface), EFI_UNSUPPORTED);
}

TEST_F(HandleDatabase, UninstallIsRefusedWholeWhileADriverHoldsOneOfTheInterfaces) {
  VOID *Interface;
  // The blocked protocol is the second in the uninstall list below, so the refusal comes after a
  // pair that could have been removed on its own.
  ASSERT_EQ(BootServices->OpenProtocol(Controller, &kGadgetGuid, &Interface, DriverA, Controller, kByDriver),
            EFI_SUCCESS);
  ASSERT_EQ(Open(DriverB, kGet, &Interface), EFI_SUCCESS);

  EXPECT_EQ(BootServices->UninstallMultipleProtocolInterfaces(Controller, &kWidgetGuid, &Widget, &kGadgetGuid,
                                                              &Gadget, nullptr),
            EFI_ACCESS_DENIED);

  // Nothing removed, the order and the open records as before.
  std::vector<EFI_GUID> Protocols = Firmware.ProtocolsOn(Controller);
  // Order is checked as well as presence: had Widget been removed and simply added again, it would
  // now stand behind Gadget.
  ASSERT_EQ(Protocols.size(), 2u);
  EXPECT_TRUE(CompareGuid(Protocols[0], kWidgetGuid));
  EXPECT_TRUE(CompareGuid(Protocols[1], kGadgetGuid));
  // Also B's get record on Widget must survive the refused call, although Widget itself was free
  // to go.
  EXPECT_EQ(Firmware.OpenRecords(Controller, kWidgetGuid).size(), 1u);
  EXPECT_EQ(Firmware.OpenRecords(Controller, kGadgetGuid).size(), 1u);

  // Once the driver lets go, a GET_PROTOCOL record does not stand in the way.
  ASSERT_EQ(BootServices->CloseProtocol(Controller, &kGadgetGuid, DriverA, Controller), EFI_SUCCESS);
  EXPECT_EQ(BootServices->UninstallMultipleProtocolInterfaces(Controller, &kWidgetGuid, &Widget, &kGadgetGuid,
                                                              &Gadget, nullptr),
            EFI_SUCCESS);
  // A handle exists only as long as it carries a protocol, so removing both destroys it.
  EXPECT_FALSE(Firmware.HandleExists(Controller));
  EXPECT_EQ(Open(DriverA, kGet, &Interface), EFI_INVALID_PARAMETER);  // a stale handle
}

// The first pair of each call is valid and the second is not, so Widget must still be there after
// the refusal.
TEST_F(HandleDatabase, UninstallOfAnInterfaceNotInstalledChangesNothing) {
  // Serves twice: as an interface pointer that was never installed, and at the end as an address
  // that is no handle.
  int Other = 9;
  struct Case {
    const char *Name;
    EFI_GUID *SecondGuid;
    VOID *SecondInterface;
  } Cases[] = {
      {"another interface pointer", &kGadgetGuid, &Other},
      {"a protocol the handle lacks", &kAbsentGuid, &Gadget},
  };
  for (const Case &C : Cases) {
    // An uninstall must name both the protocol and the exact interface pointer, and a mismatch in
    // either gives EFI_NOT_FOUND.
    EXPECT_EQ(BootServices->UninstallMultipleProtocolInterfaces(Controller, &kWidgetGuid, &Widget,
                                                                C.SecondGuid, C.SecondInterface, nullptr),
              EFI_NOT_FOUND)
        << C.Name;
    EXPECT_EQ(Firmware.ProtocolsOn(Controller).size(), 2u) << C.Name;
    EXPECT_EQ(Firmware.InterfaceOn(Controller, kWidgetGuid), &Widget) << C.Name;
  }
  // A bad handle is reported differently from a bad pair: EFI_INVALID_PARAMETER instead of
  // EFI_NOT_FOUND.
  EXPECT_EQ(BootServices->UninstallMultipleProtocolInterfaces(&Other, &kWidgetGuid, &Widget, nullptr),
            EFI_INVALID_PARAMETER);
}

// Goes from two protocols to one to none: the handle outlives the first removal and disappears
// with the second.
TEST_F(HandleDatabase, UninstallKeepsAHandleThatStillCarriesAProtocol) {
  EXPECT_EQ(BootServices->UninstallMultipleProtocolInterfaces(Controller, &kGadgetGuid, &Gadget, nullptr),
            EFI_SUCCESS);
  EXPECT_TRUE(Firmware.HandleExists(Controller));
  EXPECT_EQ(Firmware.InterfaceOn(Controller, kGadgetGuid), nullptr);
  // The single form must also destroy the handle when it removes the last protocol.
  EXPECT_EQ(BootServices->UninstallProtocolInterface(Controller, &kWidgetGuid, &Widget), EFI_SUCCESS);
  EXPECT_FALSE(Firmware.HandleExists(Controller));
}

TEST_F(HandleDatabase, InstallRefusesAProtocolAlreadyOnTheHandleAndTakesBackTheWholeCall) {
  // Differs from every interface the fixture installed, so a replaced pointer would be noticed.
  int Extra = 5;
  // Baseline for the check that a refused install leaves no extra handle.
  size_t Handles = Firmware.HandleCount();

  // On an existing handle: the first pair goes in, the second is refused, the first comes out.
  EXPECT_EQ(BootServices->InstallMultipleProtocolInterfaces(&Child, &kWidgetGuid, &Extra, &kGadgetGuid,
                                                            &Extra, nullptr),
            EFI_INVALID_PARAMETER);
  // Child started with Gadget alone, so a count of 1 means that the Widget pair was taken out
  // again.
  EXPECT_EQ(Firmware.ProtocolsOn(Child).size(), 1u);
  EXPECT_EQ(Firmware.InterfaceOn(Child, kGadgetGuid), &ChildGadget);

  // On a new handle: the handle goes too, and the caller's handle is NULL again.
  EFI_HANDLE New = nullptr;
  // Both pairs name the same protocol. The first creates the handle and the second is then refused
  // as a duplicate on it.
  EXPECT_EQ(BootServices->InstallMultipleProtocolInterfaces(&New, &kWidgetGuid, &Extra, &kWidgetGuid, &Extra,
                                                            nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(New, nullptr);
  EXPECT_EQ(Firmware.HandleCount(), Handles);
  // Here the pointer to the handle is null, unlike a null handle, which would ask for a new one.
  EXPECT_EQ(BootServices->InstallMultipleProtocolInterfaces(nullptr, &kWidgetGuid, &Extra, nullptr),
            EFI_INVALID_PARAMETER);

  // The single form refuses the same way.
  EXPECT_EQ(BootServices->InstallProtocolInterface(&Controller, &kWidgetGuid, EFI_NATIVE_INTERFACE, &Extra),
            EFI_INVALID_PARAMETER);
  // The refused install must not have replaced the existing interface with Extra.
  EXPECT_EQ(Firmware.InterfaceOn(Controller, kWidgetGuid), &Widget);
}

TEST_F(HandleDatabase, ADevicePathCanBeInstalledOnceOnly) {
  // A path is read as consecutive bytes, so the end node has to follow the PCI node directly: 6
  // bytes, then 4.
  struct PathBytes {
    PCI_DEVICE_PATH Pci;
    EFI_DEVICE_PATH_PROTOCOL End;
  };
  // After the node header come function 0 and device 3. The lengths 6 and 4 are stored low byte
  // first.
  PathBytes First = {{{HARDWARE_DEVICE_PATH, HW_PCI_DP, {6, 0}}, 0, 3}, {0x7F, 0xFF, {4, 0}}};
  // Equal bytes at a different address: the duplicate is found by comparing contents, not
  // pointers.
  PathBytes Same = First;
  PathBytes Other = First;
  Other.Pci.Device = 4;

  EFI_HANDLE A = nullptr, B = nullptr, C = nullptr;
  EXPECT_EQ(BootServices->InstallMultipleProtocolInterfaces(&A, &gEfiDevicePathProtocolGuid, &First, nullptr),
            EFI_SUCCESS);
  // The Widget pair comes first and is acceptable by itself, so the refused path must also undo
  // it, and B stays null.
  EXPECT_EQ(BootServices->InstallMultipleProtocolInterfaces(&B, &kWidgetGuid, &Widget,
                                                            &gEfiDevicePathProtocolGuid, &Same, nullptr),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(B, nullptr);
  // One different device number makes it another path, which is accepted beside the first.
  EXPECT_EQ(BootServices->InstallMultipleProtocolInterfaces(&C, &gEfiDevicePathProtocolGuid, &Other, nullptr),
            EFI_SUCCESS);
}

TEST_F(HandleDatabase, LocateServicesFindHandlesInCreationOrder) {
  EFI_HANDLE *Buffer = nullptr;
  UINTN Count = 0;
  // The buffer comes from the pool and belongs to the caller, who frees it after each successful
  // call.
  ASSERT_EQ(BootServices->LocateHandleBuffer(ByProtocol, &kGadgetGuid, nullptr, &Count, &Buffer),
            EFI_SUCCESS);
  // The image handles also exist, but they do not carry Gadget, so just Controller and Child are
  // found.
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Buffer[0], Controller);
  EXPECT_EQ(Buffer[1], Child);
  EXPECT_EQ(BootServices->FreePool(Buffer), EFI_SUCCESS);
  EXPECT_EQ(Firmware.HandlesWith(kGadgetGuid), (std::vector<EFI_HANDLE>{Controller, Child}));

  EXPECT_EQ(BootServices->LocateHandleBuffer(ByProtocol, &kAbsentGuid, nullptr, &Count, &Buffer),
            EFI_NOT_FOUND);
  // Count still held 2 from the search before, so the failed search must have set it to 0.
  EXPECT_EQ(Count, 0u);
  ASSERT_EQ(BootServices->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Buffer), EFI_SUCCESS);
  // A search for all handles takes no protocol and also returns the driver images.
  EXPECT_EQ(Count, Firmware.HandleCount());
  BootServices->FreePool(Buffer);

  VOID *Interface = nullptr;
  EXPECT_EQ(BootServices->LocateProtocol(&kGadgetGuid, nullptr, &Interface), EFI_SUCCESS);
  // Child carries the protocol too, but the handle created first answers, so the result is Gadget
  // and not ChildGadget.
  EXPECT_EQ(Interface, &Gadget);
  EXPECT_EQ(BootServices->LocateProtocol(&kAbsentGuid, nullptr, &Interface), EFI_NOT_FOUND);
  // The failed lookup clears the pointer that the successful one had filled.
  EXPECT_EQ(Interface, nullptr);

  EFI_GUID **Guids = nullptr;
  // Returns an array of pointers to GUIDs in installation order. Only the array is freed, not the
  // GUIDs it points to.
  ASSERT_EQ(BootServices->ProtocolsPerHandle(Controller, &Guids, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_TRUE(CompareGuid(*Guids[0], kWidgetGuid));
  EXPECT_TRUE(CompareGuid(*Guids[1], kGadgetGuid));
  BootServices->FreePool(Guids);
  // Three buffers were returned and three freed, so a block left over here would come from the
  // failed searches or from inside a service.
  EXPECT_EQ(Firmware.OutstandingPoolBlocks(), 0u);
}

}  // namespace
