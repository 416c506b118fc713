/*
 * Lists the calls that a clean run of a scenario makes, then replays the scenario in a new Rig for
 * each listed call with that one call set to fail. RunClean supplies the sites and the PCI rules;
 * RunFailing arms one site, runs the operation with halts trapped, disarms, and judges halt,
 * status and serial text by the scenario's Expect. A run that did not halt ends in CheckComesBack.
 * The shims that Rig puts into the boot services table share the globals below, so two rigs must
 * not be alive together. Calls refused during a run have to be completed before pool and handles
 * are compared with the baseline.
 */
#include "FaultSweep.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <set>

#include "Tav410DiagnosticTable.h"

namespace reliability {
namespace {

// ---- The firmware's refusals, completed afterwards ----

struct RefusedClose {
  EFI_HANDLE Handle;
  // Kept as the caller's pointer, not as a copy of the GUID, so it must still be valid when
  // CompleteRefusedCalls passes it on.
  EFI_GUID *Protocol;
  EFI_HANDLE Agent;
  EFI_HANDLE Controller;
};

// One rig exists at a time (one simulated firmware is current), so the shims keep their
// state here.
decltype(EFI_BOOT_SERVICES::FreePool) gFirmwareFreePool = nullptr;
// Saved by the Rig constructor and put back by its destructor. Rig calls the firmware through
// these pointers when it cleans up, so that those calls bypass the recorders.
decltype(EFI_BOOT_SERVICES::CloseProtocol) gFirmwareCloseProtocol = nullptr;
// In call order; a buffer refused twice is listed twice.
std::vector<VOID *> gRefusedFrees;
std::vector<RefusedClose> gRefusedCloses;

// The firmware decides first, and the buffer is noted only if it returned an error. The caller
// gets the firmware's own status, so recording does not change the path the driver takes.
EFI_STATUS EFIAPI RecordingFreePool(VOID *Buffer) {
  EFI_STATUS Status = gFirmwareFreePool(Buffer);
  if (EFI_ERROR(Status)) {
    gRefusedFrees.push_back(Buffer);
  }
  return Status;
}

// Works as RecordingFreePool does, but needs the four arguments to repeat the close later.
EFI_STATUS EFIAPI RecordingCloseProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_HANDLE Agent,
                                         EFI_HANDLE Controller) {
  EFI_STATUS Status = gFirmwareCloseProtocol(Handle, Protocol, Agent, Controller);
  if (EFI_ERROR(Status)) {
    gRefusedCloses.push_back({Handle, Protocol, Agent, Controller});
  }
  return Status;
}

// ---- What a clean run calls ----

// Boot services that cannot fail and are not counted among the calls that can.
const std::set<std::string> kUncountedServices = {"RaiseTPL", "RestoreTPL", "CopyMem", "SetMem"};

// Sites holds the pool allocations first, then the other boot services in log order, then PCI I/O
// by operation and BAR. Sweep picks a shard by index into this order, so separate shards cover
// every site once only if each clean run yields the same list.
struct CleanRun {
  std::vector<CallSite> Sites;
  struct PciRule {
    tx410::PciIoOperation Operation;
    UINT8 Bar;
  };
  // A CallSite carries the printed name alone; this leads Arm back to the operation and BAR it
  // stands for.
  std::map<std::string, PciRule> PciRules;  // by site name
};

// Memory reads and writes get the BAR in their name, so that frame buffer and register accesses
// are numbered as separate series. The BAR passed for another operation does not show.
std::string PciSiteName(tx410::PciIoOperation Operation, UINT8 Bar) {
  std::string Name = tx410::PciIoOperationName(Operation);
  if (Operation == tx410::PciIoOperation::MemRead || Operation == tx410::PciIoOperation::MemWrite) {
    Name += " BAR " + std::to_string(Bar);
  }
  return Name;
}

// "Tav410(736)" from "ASSERT Tav410(736): !EFI_ERROR (Status)\n"; empty when none fired.
std::string FirstAssertion(const std::string &Serial) {
  size_t At = Serial.find("ASSERT ");
  if (At == std::string::npos) {
    return "";
  }
  // Skips the seven characters of "ASSERT ". With the tag at position 0, "ASSERT Tav410(736): ..."
  // has At 7 and End 18, which leaves the 11 characters "Tav410(736)".
  At += 7;
  size_t End = Serial.find(':', At);
  return Serial.substr(At, End == std::string::npos ? std::string::npos : End - At);
}

// The assertion that fired is the one expected: "Tav410(736)", or a source alone
// ("MemoryAllocationLib") where the line is the library's business.
bool IsAssertion(const std::string &Fired, const std::string &Expected) {
  // rfind from position 0 can match only at the start, which makes this a prefix test. The empty
  // case is apart because an empty prefix would match whatever fired, while here it demands that
  // nothing did.
  return Expected.empty() ? Fired.empty() : Fired.rfind(Expected, 0) == 0;
}

// The positions in Site were counted from the end of Prepare, so arming belongs after Prepare and
// directly before the operation.
void Arm(Rig &R, const CallSite &Site, const CleanRun &Clean) {
  switch (Site.Kind) {
    case Family::Pool:
      R.Firmware().FailPoolAllocation(Site.Nth);
      break;
    case Family::BootService:
      // Nth is the position among the counted boot services of every name; Occurrence would hit a
      // different call as soon as two services are mixed.
      R.Firmware().FailBootServiceCall(Site.Nth, FailureStatusFor(Site.Name));
      break;
    case Family::PciIo: {
      // at throws for a name the clean run did not record, where operator[] would not even compile
      // on the const map.
      const CleanRun::PciRule &Rule = Clean.PciRules.at(Site.Name);
      // The 1-based occurrence becomes the number of matching calls to let pass, and the 1 limits
      // the failure to one call: "Mem.Read BAR 1#17" passes 16 and 1.
      R.Controller().PciIoModel().FailOperation(Rule.Operation, EFI_DEVICE_ERROR, Rule.Bar,
                                                Site.Occurrence - 1, 1);
      break;
    }
  }
}

// Clears the three injectors whichever was armed. A failure the operation never reached would
// otherwise strike during Settle or the checks. Positions count from 1, so 0 selects no call.
void Disarm(Rig &R) {
  R.Firmware().FailPoolAllocation(0);
  R.Firmware().FailBootServiceCall(0, EFI_SUCCESS);
  R.Controller().PciIoModel().CancelFailures();
}

// After the operation (and a Stop where the driver still holds the controller): nothing of the
// driver's is left, and the controller starts and draws again.
void CheckComesBack(Rig &R, const CallSite *Site) {
  // Comes before the counts: a block whose free was refused is still outstanding and would look
  // like a leak of the driver's.
  R.CompleteRefusedCalls();
  sim::DriverEnvironment &Env = R.Env();
  sim::Tx410Controller &Controller = R.Controller();
  if (Env.Supported(Controller) == EFI_ALREADY_STARTED) {
    EXPECT_EQ(Env.Stop(Controller), EFI_SUCCESS);
    // Nothing is armed during this Stop, so a refusal here is not an injected one, and repeating
    // the call shows up as a failed check.
    R.CompleteRefusedCalls();
  }
  EXPECT_EQ(R.Firmware().OutstandingPoolBytes(), R.BaselinePoolBytes()) << "pool left behind";
  EXPECT_EQ(R.Firmware().HandleCount(), R.BaselineHandles()) << "handles left behind";
  EXPECT_TRUE(R.Firmware().OpenRecords(Controller.Handle(), gEfiPciIoProtocolGuid).empty());
  for (const EFI_GUID *Protocol : {&gEfiPciIoProtocolGuid, &gEfiDevicePathProtocolGuid}) {
    for (const sim::OpenRecord &Open : R.Firmware().OpenRecords(Controller.Handle(), *Protocol)) {
      EXPECT_NE(Open.AgentHandle, Env.ImageHandle()) << "the driver still has a protocol open";
    }
  }
  EXPECT_EQ(R.Gop(), nullptr);
  // When the failed call was an Attributes(Set), it may have been the very one that puts the
  // original attributes back, so they are not demanded. A null Site means the clean run, which
  // gets the check.
  if (Site == nullptr || Site->Name != "Attributes(Set)") {
    EXPECT_EQ(Controller.PciIoModel().CurrentAttributes(), R.OriginalAttributes());
  }

  ASSERT_EQ(Env.Start(Controller), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = R.Gop();
  // ASSERT leaves the function here, since the lines below dereference Gop.
  ASSERT_NE(Gop, nullptr);
  // The members are blue, green, red and reserved, so these bytes read as a little-endian UINT32
  // give 0x00332211.
  const EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel = {0x11, 0x22, 0x33, 0x00};
  EXPECT_EQ(Gop->Blt(Gop, const_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(&Pixel), EfiBltVideoFill, 0, 0, 5, 7, 3,
                     2, 0),
            EFI_SUCCESS);
  const UINT32 *Frame = reinterpret_cast<const UINT32 *>(Controller.FrameBuffer());
  const UINTN Pitch = Gop->Mode->Info->PixelsPerScanLine;
  // The fill starts at column 5, row 7 and is 3 wide and 2 high, so it covers columns 5 to 7 of
  // rows 7 and 8. Checked are its first pixel, its last, and the one just right of the last, which
  // must still be black. Pitch counts pixels, as does the index into Frame.
  EXPECT_EQ(Frame[7 * Pitch + 5], 0x00332211u);
  EXPECT_EQ(Frame[8 * Pitch + 7], 0x00332211u);
  EXPECT_EQ(Frame[8 * Pitch + 8], 0u);
  EXPECT_EQ(Env.Stop(Controller), EFI_SUCCESS);
  EXPECT_EQ(R.Firmware().OutstandingPoolBytes(), R.BaselinePoolBytes());
  EXPECT_EQ(R.Firmware().HandleCount(), R.BaselineHandles());
}

// The firmware's counters keep running, so the calls of the operation are the difference between
// two readings; the logs and PCI counts are reset instead. Both leave out what Prepare did.
CleanRun RunClean(const Scenario &S) {
  CleanRun Clean;
  Rig R;
  S.Prepare(R);
  sim::Firmware &F = R.Firmware();
  tx410::Tx410PciIo &PciIo = R.Controller().PciIoModel();
  const uint64_t PoolBefore = F.PoolAllocationCount();
  const uint64_t CallsBefore = F.BootServiceCallCount();
  F.ClearBootServiceCallLog();
  PciIo.ResetCallCounts();
  R.Controller().ClearTrace();
  R.Controller().StartTrace();

  EFI_STATUS Status = S.Operation(R);
  EXPECT_EQ(Status, EFI_SUCCESS) << S.Name << ": the clean run";

  R.Controller().StopTrace();
  // Everything is read out before Settle and CheckComesBack, whose own calls would otherwise
  // become sites.
  const uint64_t PoolCalls = F.PoolAllocationCount() - PoolBefore;
  const uint64_t Calls = F.BootServiceCallCount() - CallsBefore;
  std::vector<std::string> Log = F.BootServiceCallLog();
  UINT64 PciCounts[tx410::PCI_IO_OPERATION_COUNT];
  for (UINTN Op = 0; Op < tx410::PCI_IO_OPERATION_COUNT; Op++) {
    PciCounts[Op] = PciIo.CallCount((tx410::PciIoOperation)Op);
  }
  std::map<std::pair<tx410::TraceKind, UINT8>, uint64_t> MemCalls;
  for (const tx410::Tx410TraceRecord &Record : R.Controller().Trace()) {
    if (Record.Kind != tx410::TraceKind::Delay) {
      // CallCount knows the operation but not the BAR; the trace supplies the split.
      MemCalls[{Record.Kind, Record.Bar}]++;
    }
  }

  if (S.Settle) {
    S.Settle(R, Status);
  }
  CheckComesBack(R, nullptr);

  for (uint64_t Nth = 1; Nth <= PoolCalls; Nth++) {
    Clean.Sites.push_back({Family::Pool, "AllocatePool", Nth, Nth});
  }
  std::map<std::string, uint64_t> Occurrences;
  uint64_t Counted = 0;
  for (const std::string &Name : Log) {
    // Skipped before Counted advances, so that the positions stay in step with the firmware's own
    // counter.
    if (kUncountedServices.count(Name) != 0) {
      continue;
    }
    Counted++;
    uint64_t Occurrence = ++Occurrences[Name];
    // AllocatePool takes a position but is no site here, as the pool family already fails it. The
    // log RaiseTPL, OpenProtocol, AllocatePool, OpenProtocol gives OpenProtocol#1 at Nth 1 and
    // OpenProtocol#2 at Nth 3.
    if (Name != "AllocatePool") {
      Clean.Sites.push_back({Family::BootService, Name, Occurrence, Counted});
    }
  }
  EXPECT_EQ(Counted, Calls) << "every counted boot service is in the log";

  for (UINTN Op = 0; Op < tx410::PCI_IO_OPERATION_COUNT; Op++) {
    auto Operation = (tx410::PciIoOperation)Op;
    if (PciCounts[Op] == 0) {
      continue;
    }
    const bool IsMem =
        Operation == tx410::PciIoOperation::MemRead || Operation == tx410::PciIoOperation::MemWrite;
    const tx410::TraceKind Kind =
        Operation == tx410::PciIoOperation::MemRead ? tx410::TraceKind::Read : tx410::TraceKind::Write;
    std::vector<std::pair<UINT8, uint64_t>> ByBar;
    if (IsMem) {
      uint64_t Sum = 0;
      for (UINT8 Bar : {tx410::TX410_FRAME_BUFFER_BAR, tx410::TX410_REGISTER_BAR}) {
        uint64_t Count = MemCalls[{Kind, Bar}];
        Sum += Count;
        if (Count != 0) {
          ByBar.push_back({Bar, Count});
        }
      }
      EXPECT_EQ(Sum, PciCounts[Op]) << "every memory call is on BAR 0 or BAR 1";
    } else {
      ByBar.push_back({tx410::ANY_BAR, PciCounts[Op]});
    }
    for (auto [Bar, Count] : ByBar) {
      std::string Name = PciSiteName(Operation, Bar);
      Clean.PciRules[Name] = {Operation, Bar};
      for (uint64_t Occurrence = 1; Occurrence <= Count; Occurrence++) {
        // Nth stays 0 because Arm uses the occurrence for this family.
        Clean.Sites.push_back({Family::PciIo, Name, Occurrence, 0});
      }
    }
  }
  return Clean;
}

// One run with Site failing; true when it halted.
bool RunFailing(const Scenario &S, const CleanRun &Clean, const CallSite &Site, bool AssertionsReturn) {
  SCOPED_TRACE(std::string(S.Name) + ": " + Site.Key() + (AssertionsReturn ? " (assertions return)" : ""));
  Rig R;
  S.Prepare(R);
  R.Env().ClearSerial();
  Arm(R, Site, Clean);
  // Remains in place if the operation halts before it returns a status.
  EFI_STATUS Status = EFI_NOT_READY;
  bool Halted;
  {
    // The inner block confines returning assertions to the operation; the checks after it run
    // without them.
    std::optional<sim::AssertionsContinue> Continue;
    if (AssertionsReturn) {
      Continue.emplace();
    }
    Halted = sim::RunTrappingHalt([&] { Status = S.Operation(R); });
  }
  Disarm(R);
  const std::string Serial = R.Env().Serial();
  const std::string Assertion = FirstAssertion(Serial);
  const Expect E = S.Expectation(Site);

  if (AssertionsReturn) {
    EXPECT_FALSE(Halted);
    EXPECT_TRUE(IsAssertion(Assertion, E.Assertion)) << Serial;
    // With returning assertions the expected status is not compared, except that these two
    // assertion sites must still lead to an error.
    if (E.Assertion.rfind(Tav410SiteTag(Tav410LineStartGraphicsOutput), 0) == 0 ||
        E.Assertion.rfind(Tav410SiteTag(Tav410GopLineConstructorMode), 0) == 0) {
      // A constructor that failed: Start must not publish a GOP without a mode.
      EXPECT_TRUE(EFI_ERROR(Status)) << "Start published after a failed constructor";
    }
  } else if (E.What == Expect::Halts) {
    EXPECT_TRUE(Halted);
    EXPECT_TRUE(IsAssertion(Assertion, E.Assertion)) << Serial;
    R.ReleaseAfterHalt();  // the machine has stopped: nothing more to look at
    // False if the expected halt did not come; Sweep then neither counts the site as halted nor
    // repeats it.
    return Halted;
  } else {
    EXPECT_FALSE(Halted);
    EXPECT_EQ(Assertion, "") << Serial;
    switch (E.What) {
      case Expect::Returns:
        EXPECT_EQ(Status, E.Status);
        break;
      case Expect::ReturnsAnyError:
        EXPECT_TRUE(EFI_ERROR(Status)) << "status " << std::hex << Status;
        break;
      case Expect::Tolerated:
        EXPECT_EQ(Status, EFI_SUCCESS);
        break;
      case Expect::ClaimedWithoutOutput:
        EXPECT_EQ(Status, EFI_SUCCESS);
        EXPECT_EQ(R.Gop(), nullptr);
        EXPECT_EQ(R.Env().Supported(R.Controller()), EFI_ALREADY_STARTED);
        break;
      case Expect::Halts:
        break;
    }
    if (!E.Printed.empty()) {
      EXPECT_NE(Serial.find(E.Printed), std::string::npos) << "missing \"" << E.Printed << "\" in:\n"
                                                           << Serial;
    }
  }
  // Reached after a halt nobody expected. The failure is already recorded, but the rig must still
  // be released before it is destroyed.
  if (Halted) {
    R.ReleaseAfterHalt();
    return true;
  }
  // Catches an error path that raised the TPL and left without restoring it.
  EXPECT_EQ(R.Firmware().CurrentTpl(), TPL_APPLICATION);
  if (S.Settle) {
    S.Settle(R, Status);
  }
  CheckComesBack(R, &Site);
  return false;
}

}  // namespace

Rig::Rig() : Env_(std::make_unique<sim::DriverEnvironment>()) {
  EXPECT_EQ(Env_->EntryStatus(), EFI_SUCCESS);
  Controller_ = &Env_->AddController();
  BaselinePoolBytes_ = Firmware().OutstandingPoolBytes();
  BaselineHandles_ = Firmware().HandleCount();
  OriginalAttributes_ = Controller_->PciIoModel().CurrentAttributes();
  EFI_BOOT_SERVICES *Bs = Env_->BootServices();
  // The originals have to be saved before the table entries are overwritten, or the shims would
  // call themselves.
  gFirmwareFreePool = Bs->FreePool;
  gFirmwareCloseProtocol = Bs->CloseProtocol;
  Bs->FreePool = RecordingFreePool;
  Bs->CloseProtocol = RecordingCloseProtocol;
  gRefusedFrees.clear();
  gRefusedCloses.clear();
}

// The body runs before Env_ is destroyed, so the table still exists and the teardown no longer
// passes through the recorders.
Rig::~Rig() {
  EFI_BOOT_SERVICES *Bs = Env_->BootServices();
  Bs->FreePool = gFirmwareFreePool;
  Bs->CloseProtocol = gFirmwareCloseProtocol;
}

void Rig::ReleaseAfterHalt() {
  EFI_HANDLE Handle = Controller_->Handle();
  for (const sim::OpenRecord &Open : Firmware().OpenRecords(Handle, gEfiPciIoProtocolGuid)) {
    gFirmwareCloseProtocol(Handle, &gEfiPciIoProtocolGuid, Open.AgentHandle, Open.ControllerHandle);
  }
  if (VOID *Gop = Firmware().InterfaceOn(Handle, gEfiGraphicsOutputProtocolGuid)) {
    // The NULL ends the variadic list of protocol and interface pairs.
    Env_->BootServices()->UninstallMultipleProtocolInterfaces(Handle, &gEfiGraphicsOutputProtocolGuid, Gop,
                                                              NULL);
  }
}

void Rig::CompleteRefusedCalls() {
  // Calls the saved pointer, not the table entry: the shim would append a repeated refusal to the
  // vector being walked. The lists are emptied afterwards, so a second call completes only what
  // was refused since.
  for (VOID *Buffer : gRefusedFrees) {
    EXPECT_EQ(gFirmwareFreePool(Buffer), EFI_SUCCESS) << "FreePool of a block that was not live";
  }
  gRefusedFrees.clear();
  for (const RefusedClose &Close : gRefusedCloses) {
    EXPECT_EQ(gFirmwareCloseProtocol(Close.Handle, Close.Protocol, Close.Agent, Close.Controller),
              EFI_SUCCESS)
        << "CloseProtocol of something not open";
  }
  gRefusedCloses.clear();
}

EFI_STATUS FailureStatusFor(const std::string &Service) {
  static const std::map<std::string, EFI_STATUS> kStatuses = {
      {"AllocatePool", EFI_OUT_OF_RESOURCES},
      {"FreePool", EFI_INVALID_PARAMETER},
      {"OpenProtocol", EFI_ACCESS_DENIED},
      {"CloseProtocol", EFI_NOT_FOUND},
      {"HandleProtocol", EFI_UNSUPPORTED},
      {"InstallProtocolInterface", EFI_OUT_OF_RESOURCES},
      {"InstallMultipleProtocolInterfaces", EFI_OUT_OF_RESOURCES},
      {"UninstallProtocolInterface", EFI_ACCESS_DENIED},
      {"UninstallMultipleProtocolInterfaces", EFI_ACCESS_DENIED},
  };
  auto It = kStatuses.find(Service);
  // A service without an entry fails with EFI_DEVICE_ERROR.
  return It == kStatuses.end() ? EFI_DEVICE_ERROR : It->second;
}

SweepReport Sweep(const Scenario &S, unsigned Shard, unsigned Shards) {
  SweepReport Report;
  CleanRun Clean = RunClean(S);
  // Shards is the step and must be at least 1; Shard counts from 0 and should be below it. With
  // Shard 1 of 3 the indexes are 1, 4, 7 and so on.
  for (size_t Index = Shard; Index < Clean.Sites.size(); Index += Shards) {
    const CallSite &Site = Clean.Sites[Index];
    switch (Site.Kind) {
      case Family::Pool:
        Report.PoolSites++;
        break;
      case Family::BootService:
        Report.BootServiceSites++;
        break;
      case Family::PciIo:
        Report.PciIoSites++;
        break;
    }
    if (RunFailing(S, Clean, Site, false)) {
      Report.Halted++;
      RunFailing(S, Clean, Site, true);
    }
  }
  std::string Part = Shards > 1 ? " (shard " + std::to_string(Shard + 1) + " of " + std::to_string(Shards) +
                                      ", of " + std::to_string(Clean.Sites.size()) + " in all)"
                                : "";
  std::printf(
      "[ sweep    ] %s%s: %zu call sites failed one at a time (%zu pool allocations, %zu other "
      "boot-service calls, %zu PCI I/O calls); %zu end in the specified halt\n",
      S.Name, Part.c_str(), Report.Total(), Report.PoolSites, Report.BootServiceSites, Report.PciIoSites,
      Report.Halted);
  return Report;
}

}  // namespace reliability
