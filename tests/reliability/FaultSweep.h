// Fails every call an operation makes, one at a time. A clean run of the operation lists the
// calls it makes (pool allocations, the other boot services, PCI I/O members by BAR); then
// each call is failed in a run of its own, in a fresh simulated firmware, and the outcome is
// held against what that call's failure may lead to. Afterwards the controller must come back:
// nothing leaked, nothing left open or installed, and a new Start draws again.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SimDriverEnvironment.h"

namespace reliability {

enum class Family { Pool, BootService, PciIo };

// One call of the clean run. Key names it in the expectation tables: the service or member
// and its occurrence, "AllocatePool#2", "OpenProtocol#1", "Mem.Read BAR 1#17".
struct CallSite {
  Family Kind;
  std::string Name;     // "AllocatePool", "Mem.Write BAR 0", ...
  uint64_t Occurrence;  // 1 = the first call of that name
  uint64_t Nth;         // 1-based position among the calls of its family (pool and boot services)
  std::string Key() const { return Name + "#" + std::to_string(Occurrence); }
};

// What failing one call may lead to.
struct Expect {
  enum Kind {
    Returns,               // no halt; the operation returns Status
    ReturnsAnyError,       // no halt; any error status
    Tolerated,             // no halt; the failure is not examined and the operation succeeds
    ClaimedWithoutOutput,  // Start only: EFI_SUCCESS, controller claimed, no GOP
    Halts,                 // the assertion Assertion ("Tav410(736)") halts the machine
  };
  Kind What = Tolerated;
  EFI_STATUS Status = EFI_SUCCESS;
  std::string Printed;    // a diagnostic line the failure must print, or empty
  std::string Assertion;  // for Halts: "<source>(<line>)" of the assertion that stops
};

class Rig;

struct Scenario {
  const char *Name;
  // Brings a fresh rig to where the operation starts; its calls are not counted.
  std::function<void(Rig &)> Prepare;
  // The operation whose calls are failed one at a time.
  std::function<EFI_STATUS(Rig &)> Operation;
  // After a run that did not halt: gives back what the operation handed to its caller.
  std::function<void(Rig &, EFI_STATUS)> Settle;
  // What failing Site may lead to.
  std::function<Expect(const CallSite &Site)> Expectation;
};

// The driver loaded into a fresh firmware, one TX410, and the firmware's refusals that a
// conforming firmware would not make (FreePool of a live block, CloseProtocol of an open),
// recorded so that the rig can complete them afterwards and tell the driver's leaks from
// the ones the injected failure caused.
class Rig {
 public:
  Rig();
  ~Rig();

  sim::DriverEnvironment &Env() { return *Env_; }
  sim::Firmware &Firmware() { return Env_->Firmware(); }
  sim::Tx410Controller &Controller() { return *Controller_; }
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop() { return Env_->GraphicsOutputOf(*Controller_); }

  // After a halt the machine is gone; lets go of the controller so it can be taken down.
  void ReleaseAfterHalt();
  // Completes the FreePool and CloseProtocol calls the firmware refused.
  void CompleteRefusedCalls();
  // Pool bytes and handles right after the controller appeared, before any Start.
  size_t BaselinePoolBytes() const { return BaselinePoolBytes_; }
  size_t BaselineHandles() const { return BaselineHandles_; }
  UINT64 OriginalAttributes() const { return OriginalAttributes_; }

 private:
  std::unique_ptr<sim::DriverEnvironment> Env_;
  sim::Tx410Controller *Controller_;
  size_t BaselinePoolBytes_;
  size_t BaselineHandles_;
  UINT64 OriginalAttributes_;
};

struct SweepReport {
  size_t PoolSites = 0;
  size_t BootServiceSites = 0;
  size_t PciIoSites = 0;
  size_t Halted = 0;
  size_t Total() const { return PoolSites + BootServiceSites + PciIoSites; }
};

// Runs the clean run and one run per call site, each checked with GoogleTest assertions;
// prints the number of call sites covered. Every site that halts is run once more with
// assertions that return (a firmware whose assertions do not stop), and must then end
// cleanly too. With Shards > 1 only every Shards-th site from Shard on is failed.
SweepReport Sweep(const Scenario &S, unsigned Shard = 0, unsigned Shards = 1);

// The status a firmware would plausibly give when a service fails.
EFI_STATUS FailureStatusFor(const std::string &Service);

}  // namespace reliability
