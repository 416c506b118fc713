// Every call that entry, Supported, Start, SetMode, QueryMode, Blt and Stop make, failed one
// at a time. The tables give what each failure may lead to; a call found in a clean run that
// a table does not name fails the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "FaultSweep.h"
#include "Library/UefiDriverEntryPoint.h"
#include "Tav410DiagnosticTable.h"

namespace reliability {
namespace {

Expect Returns(EFI_STATUS Status, std::string Printed = "") {
  return {Expect::Returns, Status, Printed, ""};
}
Expect AnyError() {
  return {Expect::ReturnsAnyError, EFI_SUCCESS, "", ""};
}
Expect Tolerated() {
  return {Expect::Tolerated, EFI_SUCCESS, "", ""};
}
Expect ClaimedWithoutOutput() {
  return {Expect::ClaimedWithoutOutput, EFI_SUCCESS, "", ""};
}
Expect Halts(std::string Assertion) {
  return {Expect::Halts, EFI_SUCCESS, "", Assertion};
}

// A failed register access is the assertion of the register layer, whoever made it; a
// frame-buffer access is never examined.
const std::map<std::string, Expect> kDeviceAccess = {
    {"Mem.Read BAR 1", Halts(Tav410SiteTag(Tav410LineRegisterRead))},
    {"Mem.Write BAR 1", Halts(Tav410SiteTag(Tav410LineRegisterWrite))},
    {"Mem.Read BAR 0", Tolerated()},
    {"Mem.Write BAR 0", Tolerated()},
};

// Looks Site up by its key ("AllocatePool#2"), then by its name; a site no table names is
// a call the tables did not foresee.
std::function<Expect(const CallSite &)> Table(std::map<std::string, Expect> ByKey) {
  return [ByKey](const CallSite &Site) {
    auto It = ByKey.find(Site.Key());
    if (It == ByKey.end()) {
      It = ByKey.find(Site.Name);
    }
    if (It == ByKey.end()) {
      auto Device = kDeviceAccess.find(Site.Name);
      if (Device != kDeviceAccess.end()) {
        return Device->second;
      }
      ADD_FAILURE() << "no expectation for " << Site.Key();
      return Tolerated();
    }
    return It->second;
  };
}

void StartController(Rig &R) {
  ASSERT_EQ(R.Env().Start(R.Controller()), EFI_SUCCESS);
}

// A recognisable picture, so that a draw after a failure has something to move.
void StartAndPaint(Rig &R) {
  StartController(R);
  UINT32 *Frame = reinterpret_cast<UINT32 *>(R.Controller().FrameBuffer());
  for (UINT32 Pixel = 0; Pixel < 640 * 480; Pixel++) {
    Frame[Pixel] = Pixel * 2654435761u;
  }
}

EFI_STATUS Blt(Rig &R, EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Buffer) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = R.Gop();
  // Three lines of 16 pixels at (40, 50) of the screen: few calls, all of them real. The
  // buffer side starts at its origin; the screen-to-screen source is at (2, 3).
  const bool ScreenSource = Operation == EfiBltVideoToBltBuffer;
  const UINTN SourceX = ScreenSource ? 40 : Operation == EfiBltVideoToVideo ? 2 : 0;
  const UINTN SourceY = ScreenSource ? 50 : Operation == EfiBltVideoToVideo ? 3 : 0;
  return Gop->Blt(Gop, Buffer, Operation, SourceX, SourceY, ScreenSource ? 0 : 40, ScreenSource ? 0 : 50, 16,
                  3, 0);
}

void SweepAndCheck(const Scenario &S, unsigned Shard = 0, unsigned Shards = 1) {
  SweepReport Report = Sweep(S, Shard, Shards);
  EXPECT_GT(Report.Total(), 0u);
}

// Start and SetMode make over a thousand calls, each failed in a fresh firmware: their
// sweeps run in shards that ctest can run side by side.
constexpr unsigned kShards = 8;
class ShardedFaultInjection : public ::testing::TestWithParam<unsigned> {};
INSTANTIATE_TEST_SUITE_P(Shard, ShardedFaultInjection, ::testing::Range(0u, kShards));

TEST(FaultInjection, ImageEntry) {
  // The entry point installs on its own image handle; both installations are asserted.
  size_t Sites = 0;
  const std::map<uint64_t, std::string> kHaltOf = {{1, "UefiLib"},
                                                   {2, Tav410SiteTag(Tav410LineEntrySupportedVersion)}};
  uint64_t Calls;
  {
    sim::Firmware Firmware;
    EFI_HANDLE Image = Firmware.CreateImageHandle();
    uint64_t Before = Firmware.BootServiceCallCount();
    ASSERT_EQ(_ModuleEntryPoint(Image, Firmware.SystemTable()), EFI_SUCCESS);
    Calls = Firmware.BootServiceCallCount() - Before;
    EXPECT_EQ(Firmware.OutstandingPoolBytes(), 0u);
  }
  for (uint64_t Nth = 1; Nth <= Calls; Nth++, Sites++) {
    SCOPED_TRACE("boot-service call " + std::to_string(Nth));
    sim::Firmware Firmware;
    EFI_HANDLE Image = Firmware.CreateImageHandle();
    Firmware.FailBootServiceCall(Nth, EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(sim::RunTrappingHalt([&] { _ModuleEntryPoint(Image, Firmware.SystemTable()); }));
    std::string Serial = Firmware.SerialOutput();
    ASSERT_TRUE(kHaltOf.count(Nth)) << Serial;
    EXPECT_NE(Serial.find("ASSERT " + kHaltOf.at(Nth)), std::string::npos) << Serial;
  }
  std::printf("[ sweep    ] image entry: %zu call sites failed one at a time\n", Sites);
}

TEST(FaultInjection, Supported) {
  SweepAndCheck({"Supported", [](Rig &) {}, [](Rig &R) { return R.Env().Supported(R.Controller()); }, nullptr,
                 Table({
                     {"OpenProtocol#1", Returns(EFI_ACCESS_DENIED)},
                     {"Pci.Read#1", Returns(EFI_DEVICE_ERROR)},
                     {"CloseProtocol#1", Tolerated()},
                 })});
}

// The steps of Start up to its child's device path, each failure with its line; More adds the
// rest of a Start's calls.
std::map<std::string, Expect> WithStartSteps(std::map<std::string, Expect> More) {
  More.insert({
      {"AllocatePool#1",
       Returns(EFI_OUT_OF_RESOURCES, Tav410StartLine(Tav410LineStartAllocateContext, "Out of Resources"))},
      {"OpenProtocol#1",
       Returns(EFI_ACCESS_DENIED, Tav410StartLine(Tav410LineStartOpenPciIo, "Access Denied"))},
      {"Attributes(Supported)#1",
       Returns(EFI_DEVICE_ERROR, Tav410StartLine(Tav410LineStartSupportedAttributes, "Device Error"))},
      {"Attributes(Get)#1",
       Returns(EFI_DEVICE_ERROR, Tav410StartLine(Tav410LineStartSaveAttributes, "Device Error"))},
      {"Attributes(Enable)#1",
       Returns(EFI_DEVICE_ERROR, Tav410StartLine(Tav410LineStartEnableAttributes, "Device Error"))},
      {"Attributes(Enable)#2", Tolerated()},  // the VGA ranges: Start goes on without them
      {"HandleProtocol#1",
       Returns(EFI_UNSUPPORTED, Tav410StartLine(Tav410LineStartParentDevicePath, "Unsupported"))},
  });
  return More;
}

TEST_P(ShardedFaultInjection, Start) {
  SweepAndCheck(
      {"Start", [](Rig &) {}, [](Rig &R) { return R.Env().Start(R.Controller()); }, nullptr,
       Table(WithStartSteps({
           {"AllocatePool#2", ClaimedWithoutOutput()},  // the child's device path
           {"AllocatePool#3", Halts(Tav410SiteTag(Tav410LineStartGraphicsOutput))},  // the mode record
           {"AllocatePool#4", Halts(Tav410SiteTag(Tav410LineStartGraphicsOutput))},  // the mode information
           {"AllocatePool#5", Halts(Tav410SiteTag(Tav410GopLineConstructorMode))},  // mode 0's scratch buffer
           {"AllocatePool#6", Tolerated()},  // BAR 0's descriptors: the frame-buffer base stays 0
           {"InstallMultipleProtocolInterfaces#1", Tolerated()},                    // the child handle
           {"InstallMultipleProtocolInterfaces#2", Returns(EFI_OUT_OF_RESOURCES)},  // GOP
           {"GetBarAttributes#1", Tolerated()},
           {"FreePool#1", Halts("MemoryAllocationLib")},  // the descriptors, through the library
       }))},
      GetParam(), kShards);
}

TEST(FaultInjection, StartWithEndNode) {
  static EFI_DEVICE_PATH_PROTOCOL End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  SweepAndCheck({"Start, end node", [](Rig &) {},
                 [](Rig &R) {
                   EFI_STATUS Status = R.Env().Start(R.Controller(), &End);
                   return Status;
                 },
                 nullptr, Table(WithStartSteps({}))});
}

TEST_P(ShardedFaultInjection, SetMode) {
  SweepAndCheck({"SetMode", StartAndPaint,
                 [](Rig &R) {
                   EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = R.Gop();
                   return Gop->SetMode(Gop, 2);
                 },
                 nullptr,
                 Table({
                     {"FreePool#1", Tolerated()},                        // the old scratch buffer
                     {"AllocatePool#1", Returns(EFI_OUT_OF_RESOURCES)},  // the new one
                     {"AllocatePool#2", AnyError()},                     // BAR 0's descriptors
                     {"GetBarAttributes#1", AnyError()},
                     {"FreePool#2", Halts("MemoryAllocationLib")},  // the descriptors, through the library
                 })},
                GetParam(), kShards);
}

TEST(FaultInjection, QueryMode) {
  static EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info;
  SweepAndCheck({"QueryMode", StartController,
                 [](Rig &R) {
                   EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = R.Gop();
                   UINTN Size = 0;
                   Info = nullptr;
                   return Gop->QueryMode(Gop, 3, &Size, &Info);
                 },
                 [](Rig &R, EFI_STATUS Status) {
                   if (EFI_ERROR(Status)) {
                     EXPECT_EQ(Info, nullptr);
                   } else {
                     EXPECT_EQ(R.Env().BootServices()->FreePool(Info), EFI_SUCCESS);
                   }
                 },
                 Table({{"AllocatePool#1", Returns(EFI_OUT_OF_RESOURCES)}})});
}

TEST(FaultInjection, BltEachOperation) {
  static EFI_GRAPHICS_OUTPUT_BLT_PIXEL Buffer[16 * 3];
  struct Case {
    const char *Name;
    EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation;
  };
  for (const Case &C :
       {Case{"Blt fill", EfiBltVideoFill}, Case{"Blt video to buffer", EfiBltVideoToBltBuffer},
        Case{"Blt buffer to video", EfiBltBufferToVideo}, Case{"Blt video to video", EfiBltVideoToVideo}}) {
    static EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation;
    Operation = C.Operation;
    SweepAndCheck(
        {C.Name, StartAndPaint, [](Rig &R) { return Blt(R, Operation, Buffer); }, nullptr, Table({})});
  }
}

TEST(FaultInjection, BltVideoToVideoWithoutScratchBuffer) {
  SweepAndCheck({"Blt video to video after a failed SetMode",
                 [](Rig &R) {
                   StartAndPaint(R);
                   EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = R.Gop();
                   R.Firmware().FailPoolAllocation(1);
                   ASSERT_EQ(Gop->SetMode(Gop, 1), EFI_OUT_OF_RESOURCES);
                 },
                 [](Rig &R) { return Blt(R, EfiBltVideoToVideo, nullptr); }, nullptr,
                 Table({{"AllocatePool#1", Returns(EFI_OUT_OF_RESOURCES)}})});
}

TEST(FaultInjection, Stop) {
  SweepAndCheck({"Stop", StartController, [](Rig &R) { return R.Env().Stop(R.Controller()); }, nullptr,
                 Table({
                     {"UninstallMultipleProtocolInterfaces#1", Returns(EFI_ACCESS_DENIED)},  // GOP
                     {"UninstallMultipleProtocolInterfaces#2", Returns(EFI_ACCESS_DENIED)},  // the child
                     {"FreePool", Tolerated()},
                     {"CloseProtocol#1", Tolerated()},
                     {"Attributes(Set)#1", Tolerated()},
                 })});
}

TEST(FaultInjection, StopClaimedWithoutOutput) {
  static EFI_DEVICE_PATH_PROTOCOL End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  SweepAndCheck({"Stop, claimed without output",
                 [](Rig &R) { ASSERT_EQ(R.Env().Start(R.Controller(), &End), EFI_SUCCESS); },
                 [](Rig &R) { return R.Env().Stop(R.Controller()); }, nullptr,
                 Table({
                     {"FreePool", Tolerated()},
                     {"CloseProtocol#1", Tolerated()},
                     {"Attributes(Set)#1", Tolerated()},
                 })});
}

}  // namespace
}  // namespace reliability
