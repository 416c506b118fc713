// Image entry, Supported, Start (its child path, its diagnostics, its failures) and Stop.
#include <cstring>
#include <functional>
#include <vector>

#include "DriverFixture.h"
#include "Tav410ComponentName.h"
#include "Tav410DiagnosticTable.h"

namespace drivertest {
namespace {

using Bytes = std::vector<UINT8>;

// Type 0x7F and sub-type 0xFF end an entire device path. The length is stored low byte first, 0x04
// 0x00, and counts the four header bytes themselves.
const Bytes kEndNode = {0x7F, 0xFF, 0x04, 0x00};
// ACPI type 2, sub-type 3, length 8: four header bytes and one 32-bit value, 0x80010100 when read
// low byte first. This is the node Start appends when the caller names no child.
const Bytes kDisplayAdrNode = {0x02, 0x03, 0x08, 0x00, 0x00, 0x01, 0x01, 0x80};

Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

// The result points into the vector's own storage, so the vector must outlive the call it is
// passed to and must not be resized meanwhile.
EFI_DEVICE_PATH_PROTOCOL *AsPath(Bytes &Path) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
}

// Copies a path of unknown size by hopping from node to node with the 16-bit length at offset 2.
// For kDisplayAdrNode followed by kEndNode, Size goes from 0 to 8, the end node is seen there, and
// 8 + 4 = 12 bytes are returned. The path must close with the 0x7F 0xFF node; another end sub-type
// does not stop the walk.
Bytes PathBytes(const VOID *Path) {
  const UINT8 *Node = static_cast<const UINT8 *>(Path);
  size_t Size = 0;
  while (!(Node[Size] == 0x7F && Node[Size + 1] == 0xFF)) {
    Size += Node[Size + 2] | (Node[Size + 3] << 8);
  }
  return Bytes(Node, Node + Size + 4);
}

// The controller's path without its end node.
Bytes ControllerPathNodes(sim::Tx410Controller &Controller) {
  Bytes Path = PathBytes(Controller.DevicePath());
  Path.resize(Path.size() - kEndNode.size());
  return Path;
}

// What a test compares before Start and after an undone Start or a Stop.
struct Holdings {
  // Pool and handle figures cover the whole simulated firmware, while opens and attributes belong
  // to one controller. A snapshot therefore has to be taken after the test has created its other
  // handles, or the later comparison differs by them.
  size_t PoolBytes;
  size_t PoolBlocks;
  size_t Handles;
  size_t DriverOpens;  // open records whose agent is the driver
  UINT64 Attributes;
  bool operator==(const Holdings &Other) const {
    return PoolBytes == Other.PoolBytes && PoolBlocks == Other.PoolBlocks && Handles == Other.Handles &&
           DriverOpens == Other.DriverOpens && Attributes == Other.Attributes;
  }
};
// GoogleTest finds this overload through the argument's namespace and prints both snapshots with
// it when a comparison fails. std::hex stays set on a stream, so std::dec puts it back.
void PrintTo(const Holdings &H, std::ostream *Out) {
  *Out << "{pool " << H.PoolBytes << " bytes in " << H.PoolBlocks << " blocks, " << H.Handles << " handles, "
       << H.DriverOpens << " driver opens, attributes 0x" << std::hex << H.Attributes << std::dec << "}";
}

// Most tests here follow one path: add a simulated controller, arrange a fault or a competing
// agent, take Holdings, run Supported, Start or Stop, and compare the status, the serial text and
// Holdings again. An equal snapshot shows that a failed Start or a completed Stop gave back its
// pool, handles, opens and PCI attributes. Faults are armed just before the call under test,
// because they count calls from that moment.
class BindingTest : public DriverTest {
 protected:
  Holdings HoldingsOf(sim::Tx410Controller &Controller) {
    size_t DriverOpens = 0;
    // Goes through the protocols on the controller's handle, not just PCI I/O, so an open the
    // driver left on another of them is counted as well. Opens on the child handle are not
    // included.
    for (const EFI_GUID &Guid : Firmware().ProtocolsOn(Controller.Handle())) {
      for (const sim::OpenRecord &Record : Firmware().OpenRecords(Controller.Handle(), Guid)) {
        DriverOpens += Record.AgentHandle == ImageHandle() ? 1 : 0;
      }
    }
    return {Firmware().OutstandingPoolBytes(), Firmware().OutstandingPoolBlocks(), Firmware().HandleCount(),
            DriverOpens, Controller.PciIoModel().CurrentAttributes()};
  }
  size_t PciIoOpens(sim::Tx410Controller &Controller) {
    return Firmware().OpenRecords(Controller.Handle(), gEfiPciIoProtocolGuid).size();
  }
};

TEST_F(BindingTest, EntryRegistersTheDriverOnItsImageHandle) {
  for (const EFI_GUID *Guid : {&gEfiDriverBindingProtocolGuid, &gEfiComponentNameProtocolGuid,
                               &gEfiComponentName2ProtocolGuid, &gEfiDriverSupportedEfiVersionProtocolGuid}) {
    EXPECT_NE(Firmware().InterfaceOn(ImageHandle(), *Guid), nullptr);
  }
  EXPECT_EQ(Firmware().InterfaceOn(ImageHandle(), gEfiDriverBindingProtocolGuid), &gTav410DriverBinding);
  EXPECT_EQ(gTav410DriverBinding.Version, 0x10u);
  EXPECT_EQ(gTav410DriverBinding.ImageHandle, ImageHandle());
  EXPECT_EQ(gTav410DriverBinding.DriverBindingHandle, ImageHandle());
  // The length is that of two 32-bit fields. The version holds the major number in its upper half
  // and the minor one in its lower half: 2 and 10, which is how UEFI encodes 2.1.
  EXPECT_EQ(gTav410DriverSupportedEfiVersion.Length, 8u);
  EXPECT_EQ(gTav410DriverSupportedEfiVersion.FirmwareVersion, 0x0002000Au);
  EXPECT_EQ(Serial().find("ASSERT"), std::string::npos);
}

// Where a failed assertion does not halt, each failed installation at image entry is reported
// at its own line, and the entry returns the status of the second one.
TEST(ImageEntry, EachFailedInstallationIsAssertedAtItsOwnLine) {
  // A failure of the first installation is lost in the returned status, because the second one
  // succeeds and overwrites it. The first row therefore expects EFI_SUCCESS together with an
  // assertion.
  const struct {
    uint64_t FailingCall;
    std::string LastLines;
    EFI_STATUS Expected;
  } Cases[] = {
      {1, Tav410AssertEfiErrorLines(Tav410LineEntryDriverBinding, "Out of Resources"), EFI_SUCCESS},
      {2, Tav410AssertEfiErrorLines(Tav410LineEntrySupportedVersion, "Out of Resources"),
       EFI_OUT_OF_RESOURCES},
  };
  // Must stay alive around the entry calls: while it exists a failed assertion prints and returns,
  // and without it the entry would halt in the first case.
  sim::AssertionsContinue Continue;
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.FailingCall);
    // A new firmware per case gives the entry an empty handle database and serial log.
    sim::Firmware Firmware;
    EFI_HANDLE Image = Firmware.CreateImageHandle();
    // Armed after the image handle exists, so call 1 is the first boot service the entry itself
    // makes.
    Firmware.FailBootServiceCall(Case.FailingCall, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(_ModuleEntryPoint(Image, Firmware.SystemTable()), Case.Expected);
    const std::string Out = Firmware.SerialOutput();
    const std::string Last = Case.LastLines;
    // Compares the tail alone, since the entry may print something earlier. The size check comes
    // first because the subtraction would wrap around on output shorter than the expected lines.
    EXPECT_TRUE(Out.size() >= Last.size() && Out.compare(Out.size() - Last.size(), Last.size(), Last) == 0)
        << Out;
  }
}

// HasRemainingPath keeps "no path given", a null pointer, apart from a path that is given. An
// empty RemainingPath could not say this by itself, because the end node case is a real path of
// four bytes.
struct SupportedCase {
  const char *Name;
  UINT16 VendorId;
  UINT16 DeviceId;
  bool HasRemainingPath;
  Bytes RemainingPath;
  EFI_STATUS Expected;
};

// The three near misses each differ from the accepted node in one header field: TwoAdrNode in
// length, HardwareNodeLikeAdr in type, AcpiNodeOfAdrLength in sub-type. A Supported that skipped
// one of these comparisons would accept one of the rows.
TEST_F(BindingTest, SupportedAcceptsOnlyTheTx410AndADisplayAdrNode) {
  // 0x14 is 20 bytes: the header of four and a 16-byte GUID.
  const Bytes VendorNode = Concat({{0x01, 0x04, 0x14, 0x00}, Bytes(16, 0xA5)});
  const Bytes AcpiHidNode = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0};
  // Length 12 is the header and two 32-bit values. Type and sub-type match the accepted node, so
  // the length alone must turn it down.
  const Bytes TwoAdrNode = {0x02, 0x03, 0x0C, 0x00, 0x00, 0x01, 0x01, 0x80, 0x00, 0x02, 0x01, 0x80};
  // Sub-type 3 and length 8 under another type, and another ACPI sub-type of length 8.
  const Bytes HardwareNodeLikeAdr = {0x01, 0x03, 0x08, 0x00, 0x00, 0x01, 0x01, 0x80};
  const Bytes AcpiNodeOfAdrLength = {0x02, 0x02, 0x08, 0x00, 0x00, 0x01, 0x01, 0x80};
  const SupportedCase Cases[] = {
      {"no remaining path", 0x1E5C, 0x0410, false, {}, EFI_SUCCESS},
      {"end node", 0x1E5C, 0x0410, true, kEndNode, EFI_SUCCESS},
      {"ADR node of one value", 0x1E5C, 0x0410, true, Concat({kDisplayAdrNode, kEndNode}), EFI_SUCCESS},
      {"ADR node, then a vendor node nobody looks at", 0x1E5C, 0x0410, true,
       Concat({kDisplayAdrNode, VendorNode, kEndNode}), EFI_SUCCESS},
      {"ADR node of two values", 0x1E5C, 0x0410, true, Concat({TwoAdrNode, kEndNode}), EFI_UNSUPPORTED},
      {"hardware node of ADR sub-type and length", 0x1E5C, 0x0410, true,
       Concat({HardwareNodeLikeAdr, kEndNode}), EFI_UNSUPPORTED},
      {"ACPI node of another sub-type, length 8", 0x1E5C, 0x0410, true,
       Concat({AcpiNodeOfAdrLength, kEndNode}), EFI_UNSUPPORTED},
      {"ACPI HID node", 0x1E5C, 0x0410, true, Concat({AcpiHidNode, kEndNode}), EFI_UNSUPPORTED},
      {"vendor node", 0x1E5C, 0x0410, true, Concat({VendorNode, kEndNode}), EFI_UNSUPPORTED},
      {"other vendor", 0x8086, 0x0410, false, {}, EFI_UNSUPPORTED},
      {"other device", 0x1E5C, 0x0411, false, {}, EFI_UNSUPPORTED},
      {"other vendor, ADR node", 0x1002, 0x0410, true, Concat({kDisplayAdrNode, kEndNode}), EFI_UNSUPPORTED},
  };
  for (const SupportedCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    sim::Tx410ControllerOptions Options;
    Options.Identity.VendorId = Case.VendorId;
    Options.Identity.DeviceId = Case.DeviceId;
    sim::Tx410Controller &Controller = AddController(Options);
    // AsPath needs a mutable vector and the case is const, so the bytes are copied into a local
    // that lives through the call.
    Bytes Path = Case.RemainingPath;
    EXPECT_EQ(Supported(Controller, Case.HasRemainingPath ? AsPath(Path) : nullptr), Case.Expected);
    // Supported opens PCI I/O to read the identity and has to close it whatever the verdict,
    // otherwise its own open would stand in the way of the Start that follows.
    EXPECT_EQ(PciIoOpens(Controller), 0u);
  }
}

// The bus error must come back unchanged rather than as EFI_UNSUPPORTED, and the error path has to
// close PCI I/O as well.
TEST_F(BindingTest, SupportedPassesOnAFailedConfigurationRead) {
  sim::Tx410Controller &Controller = AddController();
  Controller.PciIoModel().FailOperation(tx410::PciIoOperation::PciRead, EFI_DEVICE_ERROR);
  EXPECT_EQ(Supported(Controller), EFI_DEVICE_ERROR);
  EXPECT_EQ(PciIoOpens(Controller), 0u);
}

// The one open that remains is the one Start made. If Supported closed the protocol after its own
// open was turned down, it would drop that record and the running driver would lose its claim on
// the controller.
TEST_F(BindingTest, SupportedSaysAlreadyStartedAndLeavesTheDriversOpen) {
  sim::Tx410Controller &Controller = AddController();
  ASSERT_EQ(Start(Controller), EFI_SUCCESS);
  EXPECT_EQ(Supported(Controller), EFI_ALREADY_STARTED);
  ASSERT_EQ(PciIoOpens(Controller), 1u);
  EXPECT_EQ(Firmware().OpenRecords(Controller.Handle(), gEfiPciIoProtocolGuid)[0].Attributes,
            (UINT32)EFI_OPEN_PROTOCOL_BY_DRIVER);
}

TEST_F(BindingTest, StartPublishesGopOnTheControllerAndAPathOnlyChild) {
  sim::Tx410Controller &Controller = AddController();
  const size_t HandlesBefore = Firmware().HandleCount();
  ASSERT_EQ(Start(Controller), EFI_SUCCESS);
  EXPECT_TRUE(Printed("1.00.01.00"));

  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = GraphicsOutputOf(Controller);
  ASSERT_NE(Gop, nullptr);
  TAV410_PRIVATE_DATA *Private = PrivateOf(Gop);
  EXPECT_EQ(Private->Signature, 0x31345854u);  // "TX41"
  EXPECT_EQ(Private->PciIo, Controller.PciIo());

  // One new handle, the child's, which carries nothing but a device path. GOP goes onto the
  // controller handle that already existed.
  EXPECT_EQ(Firmware().HandleCount(), HandlesBefore + 1);
  ASSERT_NE(Private->Handle, nullptr);
  const std::vector<EFI_GUID> ChildProtocols = Firmware().ProtocolsOn(Private->Handle);
  // Asserted before element 0 is read, and it also rules out a second protocol on the child.
  ASSERT_EQ(ChildProtocols.size(), 1u);
  EXPECT_TRUE(CompareGuid(ChildProtocols[0], gEfiDevicePathProtocolGuid));
  EXPECT_EQ(PathBytes(Firmware().InterfaceOn(Private->Handle, gEfiDevicePathProtocolGuid)),
            Concat({ControllerPathNodes(Controller), kDisplayAdrNode, kEndNode}));

  const TAV410_MODE_DATA Expected[] = {
      {0, 640, 480, 32, 60}, {1, 800, 600, 32, 60}, {2, 1024, 768, 32, 60}, {3, 1280, 1024, 32, 60}};
  for (UINT32 Index = 0; Index < 4; Index++) {
    SCOPED_TRACE(Index);
    EXPECT_EQ(std::memcmp(&Private->ModeData[Index], &Expected[Index], sizeof(TAV410_MODE_DATA)), 0);
  }
  // Start has already set mode 0 by the time it returns, so a console finds a valid 640 by 480
  // record without calling SetMode.
  EXPECT_EQ(Gop->Mode->Mode, 0u);
  EXPECT_EQ(Gop->Mode->Info->HorizontalResolution, 640u);
  EXPECT_EQ(Gop->Mode->Info->VerticalResolution, 480u);

  // 0x718 is I/O 0x100, memory 0x200 and bus master 0x400, plus VGA memory 0x8 and VGA I/O 0x10.
  // The mask lets other attribute bits be set.
  EXPECT_EQ(Controller.PciIoModel().CurrentAttributes() & 0x718, 0x718u);
}

// Only the first node goes into the child's path; what follows it is dropped.
TEST_F(BindingTest, StartAppendsAnyOtherRemainingNodeAsItIs) {
  sim::Tx410Controller &Controller = AddController();
  const Bytes VendorNode = Concat({{0x01, 0x04, 0x14, 0x00}, Bytes(16, 0x5A)});
  Bytes Remaining = Concat({VendorNode, kDisplayAdrNode, kEndNode});
  // Start is more lenient than Supported here: the same kind of vendor node makes Supported answer
  // EFI_UNSUPPORTED, yet Start called directly takes it as the child's node.
  ASSERT_EQ(Start(Controller, AsPath(Remaining)), EFI_SUCCESS);
  TAV410_PRIVATE_DATA *Private = PrivateOf(GraphicsOutputOf(Controller));
  EXPECT_EQ(PathBytes(Private->GopDevicePath),
            Concat({ControllerPathNodes(Controller), VendorNode, kEndNode}));
}

// An end node asks for the controller to be claimed without a child. Start must still hold PCI
// I/O, which is why Supported reports it as started, and Stop has to release that claim although
// there is no GOP from which to reach a context.
TEST_F(BindingTest, EndNodeStartClaimsWithoutOutputAndStopReleasesIt) {
  sim::Tx410Controller &Controller = AddController();
  const Holdings Before = HoldingsOf(Controller);
  Bytes End = kEndNode;
  ASSERT_EQ(Start(Controller, AsPath(End)), EFI_SUCCESS);
  EXPECT_EQ(Firmware().HandleCount(), Before.Handles);
  EXPECT_EQ(GraphicsOutputOf(Controller), nullptr);
  // No memory write means that neither registers nor the frame buffer were touched through PCI
  // I/O.
  EXPECT_EQ(Controller.PciIoModel().CallCount(tx410::PciIoOperation::MemWrite), 0u);
  EXPECT_EQ(Supported(Controller), EFI_ALREADY_STARTED);

  ASSERT_EQ(Stop(Controller), EFI_SUCCESS);
  EXPECT_EQ(HoldingsOf(Controller), Before);
  EXPECT_EQ(Supported(Controller), EFI_SUCCESS);
}

const char kVgaNotGranted[] = "Tav410: VGA decodes not granted";

// The check only reports; the VGA enable that follows asks for VGA memory and the VGA I/O
// decode the function offers (the 10-bit one of both), and Start goes on in each case.
TEST_F(BindingTest, VgaDecodeCheckReportsNeitherOrBoth) {
  // 0x40010 is VGA_IO 0x10 and VGA_IO_16 0x40000. Both are removed so that each row can add back
  // exactly the decodes it is about.
  const UINT64 Base = tx410::TX410_DEFAULT_SUPPORTED_ATTRIBUTES & ~(UINT64)0x40010;
  const std::string Report = Tav410StartLine(Tav410LineStartVgaDecodeStatus, "0x0") +
                             Tav410StartLine(Tav410LineStartVgaDecodeUnsupported, "Unsupported");
  // The Enabled values are sums over 0x700 for I/O, memory and bus master. VGA memory adds 0x8,
  // giving 0x708; with VGA_IO that becomes 0x718 and with VGA_IO_16 it becomes 0x40708. When both
  // decodes are offered, 0x40000 stays clear.
  const struct {
    const char *Name;
    UINT64 Supported;
    std::string Lines;
    UINT64 Enabled;
  } Cases[] = {
      {"VGA_IO only", Base | EFI_PCI_IO_ATTRIBUTE_VGA_IO, "", 0x718},
      {"VGA_IO_16 only", Base | EFI_PCI_IO_ATTRIBUTE_VGA_IO_16, "", 0x40708},
      {"neither", Base, Report, 0x708},
      {"both", Base | EFI_PCI_IO_ATTRIBUTE_VGA_IO | EFI_PCI_IO_ATTRIBUTE_VGA_IO_16, Report, 0x718},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    sim::Tx410ControllerOptions Options;
    Options.SupportedAttributes = Case.Supported;
    sim::Tx410Controller &Controller = AddController(Options);
    ClearSerial();
    EXPECT_EQ(Start(Controller), EFI_SUCCESS);
    EXPECT_NE(GraphicsOutputOf(Controller), nullptr);
    const std::string Out = Serial();
    // Everything from the first "line:" to the end is compared, so an unexpected further line
    // fails too. The version text printed before it is left out.
    const size_t At = Out.find("line:");
    EXPECT_EQ(At == std::string::npos ? "" : Out.substr(At), Case.Lines);
    EXPECT_EQ(Controller.PciIoModel().CurrentAttributes(), Case.Enabled);
  }
}

// Without VGA memory and without a VGA I/O decode there is nothing to ask the bus for.
TEST_F(BindingTest, StartAsksForNoVgaRangeTheFunctionLacks) {
  sim::Tx410ControllerOptions Options;
  // The VGA memory bit 0x8 is missing here, so Start may ask for the 16-bit decode alone: 0x700 +
  // 0x40000 = 0x40700.
  Options.SupportedAttributes = 0x700 | EFI_PCI_IO_ATTRIBUTE_VGA_IO_16;
  sim::Tx410Controller &Controller = AddController(Options);
  ASSERT_EQ(Start(Controller), EFI_SUCCESS);
  EXPECT_EQ(Controller.PciIoModel().CurrentAttributes(), 0x40700u);
  Options.SupportedAttributes = 0x700;
  sim::Tx410Controller &Bare = AddController(Options);
  ASSERT_EQ(Start(Bare), EFI_SUCCESS);
  // One enable call, not two: with no VGA range to ask for, the second request is left out
  // altogether instead of being made with no bits set.
  EXPECT_EQ(Bare.PciIoModel().CallCount(tx410::PciIoOperation::AttributesEnable), 1u);
  EXPECT_EQ(Bare.PciIoModel().CurrentAttributes(), 0x700u);
}

// Beside another display adapter (onboard graphics, a BMC's display, a second TX410) the bus
// driver grants it the VGA ranges and refuses them here; the card works through its BARs. Any
// refusal of the VGA enable ends the same way, and Stop gives back what Start found.
TEST_F(BindingTest, StartBesideAnAdapterHoldingTheVgaDecodesPublishesGop) {
  using Op = tx410::PciIoOperation;
  const struct {
    const char *Name;
    std::function<void(sim::Tx410Controller &)> Arrange;
  } Cases[] = {
      {"held by another adapter",
       [](sim::Tx410Controller &C) {
         C.PciIoModel().SetAttributesHeldElsewhere(tx410::VGA_DECODE_ATTRIBUTES);
       }},
      {"VGA enable failing",
       [](sim::Tx410Controller &C) {
         // The last two arguments let one enable pass and fail the next one. The first enable
         // covers I/O, memory and bus master, the second the VGA ranges, so just the optional
         // request is refused.
         C.PciIoModel().FailOperation(Op::AttributesEnable, EFI_DEVICE_ERROR, tx410::ANY_BAR, 1, 1);
       }},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    sim::Tx410Controller &Controller = AddController();
    Case.Arrange(Controller);
    // Taken after Arrange, so that the arranged state counts as what Start found.
    const Holdings Before = HoldingsOf(Controller);
    ClearSerial();
    ASSERT_EQ(Start(Controller), EFI_SUCCESS);
    // A refused VGA enable is not one of the numbered failures: it prints its own message without
    // "line:", and Start still succeeds.
    EXPECT_FALSE(Printed("line:"));
    EXPECT_TRUE(Printed(kVgaNotGranted));
    EXPECT_EQ(Controller.PciIoModel().CurrentAttributes(), 0x700u);
    // The second call shows that the VGA ranges were asked for and refused, not skipped.
    EXPECT_EQ(Controller.PciIoModel().CallCount(Op::AttributesEnable), 2u);
    EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = GraphicsOutputOf(Controller);
    ASSERT_NE(Gop, nullptr);
    EXPECT_EQ(Gop->Mode->Mode, 0u);
    EXPECT_EQ(Gop->Mode->FrameBufferBase, (EFI_PHYSICAL_ADDRESS)(uintptr_t)Controller.FrameBuffer());
    EXPECT_EQ(Controller.Device().ConfigHeader().Hdr.Command & 0x7, 0x7) << "I/O, memory, bus master";
    ASSERT_EQ(Stop(Controller), EFI_SUCCESS);
    EXPECT_EQ(HoldingsOf(Controller), Before);
  }
}

// Two cards: the first Start takes the VGA ranges, the second runs without them; both publish.
TEST_F(BindingTest, TwoCardsBothPublishWithTheVgaDecodesOnTheFirst) {
  sim::Tx410Controller &A = AddController();
  sim::Tx410ControllerOptions Second;
  // The second card's bus model is told by hand that the VGA ranges are taken. This is set before
  // either Start, so B is refused them because of the option and not through anything A does.
  Second.AttributesHeldElsewhere = tx410::VGA_DECODE_ATTRIBUTES;
  sim::Tx410Controller &B = AddController(Second);
  ASSERT_EQ(Start(A), EFI_SUCCESS);
  ASSERT_EQ(Start(B), EFI_SUCCESS);
  EXPECT_NE(GraphicsOutputOf(A), nullptr);
  EXPECT_NE(GraphicsOutputOf(B), nullptr);
  EXPECT_EQ(A.PciIoModel().CurrentAttributes(), 0x718u);
  EXPECT_EQ(B.PciIoModel().CurrentAttributes(), 0x700u);
  EXPECT_FALSE(Printed("line:"));
}

// One row per step of Start that can fail. Arrange runs before the snapshot and Cleanup after the
// comparison, so what they install themselves never looks like a leak of the driver. Cleanup may
// be left out where the fault is disarmed by the loop.
struct StartFailureCase {
  const char *Name;
  std::function<void(BindingTest &, sim::Tx410Controller &)> Arrange;
  std::string Line;  // "" when the step prints nothing
  EFI_STATUS Expected;
  std::function<void(BindingTest &, sim::Tx410Controller &)> Cleanup = nullptr;
};

TEST_F(BindingTest, EachFailingStartStepPrintsItsLineAndLeavesNothingBehind) {
  using Op = tx410::PciIoOperation;
  // Created once before the loop, so the handle is part of both snapshots in each case.
  EFI_HANDLE OtherAgent = Firmware().CreateImageHandle();
  EFI_GRAPHICS_OUTPUT_PROTOCOL ForeignGop = {};
  const StartFailureCase Cases[] = {
      {"PCI I/O held by another driver",
       [&](BindingTest &T, sim::Tx410Controller &C) {
         // UEFI lets one agent at a time hold a protocol BY_DRIVER. With this open in place,
         // Start's own open of the same kind is denied.
         VOID *Interface;
         ASSERT_EQ(T.BootServices()->OpenProtocol(C.Handle(), &gEfiPciIoProtocolGuid, &Interface, OtherAgent,
                                                  C.Handle(), EFI_OPEN_PROTOCOL_BY_DRIVER),
                   EFI_SUCCESS);
       },
       Tav410StartLine(Tav410LineStartOpenPciIo, "Access Denied"), EFI_ACCESS_DENIED,
       [&](BindingTest &T, sim::Tx410Controller &C) {
         T.BootServices()->CloseProtocol(C.Handle(), &gEfiPciIoProtocolGuid, OtherAgent, C.Handle());
       }},
      {"supported attributes",
       [](BindingTest &, sim::Tx410Controller &C) {
         C.PciIoModel().FailOperation(Op::AttributesSupported, EFI_DEVICE_ERROR);
       },
       Tav410StartLine(Tav410LineStartSupportedAttributes, "Device Error"), EFI_DEVICE_ERROR},
      {"reading attributes",
       [](BindingTest &, sim::Tx410Controller &C) {
         C.PciIoModel().FailOperation(Op::AttributesGet, EFI_UNSUPPORTED);
       },
       Tav410StartLine(Tav410LineStartSaveAttributes, "Unsupported"), EFI_UNSUPPORTED},
      {"enabling attributes",
       [](BindingTest &, sim::Tx410Controller &C) {
         C.PciIoModel().FailOperation(Op::AttributesEnable, EFI_DEVICE_ERROR);
       },
       Tav410StartLine(Tav410LineStartEnableAttributes, "Device Error"), EFI_DEVICE_ERROR},
      // The first enable alone refused: the VGA enable would be granted, but without the
      // BARs' decodes there is no card to run.
      {"enabling I/O, memory and bus master",
       [](BindingTest &, sim::Tx410Controller &C) {
         C.PciIoModel().FailOperation(Op::AttributesEnable, EFI_UNSUPPORTED, tx410::ANY_BAR, 0, 1);
       },
       Tav410StartLine(Tav410LineStartEnableAttributes, "Unsupported"), EFI_UNSUPPORTED},
      // AllocatePool, OpenProtocol, then HandleProtocol of the device path.
      {"controller device path",
       [](BindingTest &T, sim::Tx410Controller &) { T.Firmware().FailBootServiceCall(3, EFI_NOT_FOUND); },
       Tav410StartLine(Tav410LineStartParentDevicePath, "Not Found"), EFI_NOT_FOUND},
      {"installing GOP",
       [&](BindingTest &T, sim::Tx410Controller &C) {
         // A handle can carry a given protocol once. Since GOP is already there, Start's
         // installation returns EFI_INVALID_PARAMETER and the steps completed before it have to be
         // undone.
         EFI_HANDLE Handle = C.Handle();
         ASSERT_EQ(T.BootServices()->InstallMultipleProtocolInterfaces(
                       &Handle, &gEfiGraphicsOutputProtocolGuid, &ForeignGop, nullptr),
                   EFI_SUCCESS);
       },
       "", EFI_INVALID_PARAMETER,
       [&](BindingTest &T, sim::Tx410Controller &C) {
         T.BootServices()->UninstallMultipleProtocolInterfaces(C.Handle(), &gEfiGraphicsOutputProtocolGuid,
                                                               &ForeignGop, nullptr);
       }},
  };
  for (const StartFailureCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    sim::Tx410Controller &Controller = AddController();
    Case.Arrange(*this, Controller);
    const Holdings Before = HoldingsOf(Controller);
    const UINT64 SetsBefore = Controller.PciIoModel().CallCount(Op::AttributesSet);
    ClearSerial();

    EXPECT_EQ(Start(Controller), Case.Expected);
    // Disarms the faults before the checks and Cleanup, which use boot services and the PCI model
    // themselves. A case that failed earlier than planned would otherwise pass its fault on to the
    // next one.
    Firmware().FailBootServiceCall(0, EFI_SUCCESS);
    Controller.PciIoModel().CancelFailures();

    const std::string Out = Serial();
    const size_t At = Out.find("line:");
    // For the GOP row the expected text is empty, so that case also shows that no numbered line is
    // printed.
    EXPECT_EQ(At == std::string::npos ? "" : Out.substr(At), Case.Line);
    EXPECT_EQ(HoldingsOf(Controller), Before);
    if (Case.Line.find(Tav410StartLine(Tav410LineStartEnableAttributes, "")) != std::string::npos) {
      EXPECT_EQ(Controller.PciIoModel().CallCount(Op::AttributesSet), SetsBefore + 1);  // written back
    }
    if (Case.Cleanup) {
      Case.Cleanup(*this, Controller);
    }
  }
}

TEST_F(BindingTest, StartWithoutPoolPrintsLine202) {
  sim::Tx410Controller &Controller = AddController();
  Firmware().SetPoolExhausted(true);
  EXPECT_EQ(Start(Controller), EFI_OUT_OF_RESOURCES);
  Firmware().SetPoolExhausted(false);
  EXPECT_TRUE(Printed(Tav410StartLine(Tav410LineStartAllocateContext, "Out of Resources")));
  // The context is allocated before PCI I/O is opened, so at this failure there is nothing to
  // close.
  EXPECT_EQ(PciIoOpens(Controller), 0u);
}

// Pool allocations of a Start: 1 context, 2 child path, 3 Mode, 4 Info, 5 scratch buffer of mode 0.
TEST_F(BindingTest, FailedConstructorAssertsAndWhereThatContinuesStartUndoesEverything) {
  // Allocations 3 and 4 fail inside the constructor before a mode can be set, and Start alone
  // asserts. With 5 the Mode and Info records exist but mode 0 could not be set, so the mode
  // number is not below 4: the constructor asserts first and Start after it.
  const struct {
    uint64_t FailingAllocation;
    std::string Assertions;
  } Cases[] = {
      {3, Tav410AssertEfiErrorLines(Tav410LineStartGraphicsOutput, "Out of Resources")},
      {4, Tav410AssertEfiErrorLines(Tav410LineStartGraphicsOutput, "Out of Resources")},
      {5, Tav410AssertLine(Tav410GopLineConstructorMode, "Private->GraphicsOutput.Mode->Mode < 4") +
              Tav410AssertEfiErrorLines(Tav410LineStartGraphicsOutput, "Out of Resources")},
  };
  // With assertions continuing, Start gets past its own assertion to the code that undoes its
  // work. FailedConstructorHalts covers the setting in which it stops there.
  sim::AssertionsContinue Continue;
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.FailingAllocation);
    sim::Tx410Controller &Controller = AddController();
    const Holdings Before = HoldingsOf(Controller);
    ClearSerial();
    Firmware().FailPoolAllocation(Case.FailingAllocation);
    EXPECT_EQ(Start(Controller), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Serial().substr(Serial().find("1.00.01.00") + 10), Case.Assertions);
    EXPECT_EQ(GraphicsOutputOf(Controller), nullptr);
    EXPECT_EQ(HoldingsOf(Controller), Before);
    // EFI_SUCCESS instead of EFI_ALREADY_STARTED shows that the claim on PCI I/O is gone and a
    // later Start could try again.
    EXPECT_EQ(Supported(Controller), EFI_SUCCESS);
  }
}

TEST_F(BindingTest, FailedConstructorHalts) {
  sim::Tx410Controller &Controller = AddController();
  Firmware().FailPoolAllocation(3);
  // The helper returns true when the code inside it halted. Start is abandoned at the assertion,
  // so its undo never runs and Holdings are not compared here.
  EXPECT_TRUE(sim::RunTrappingHalt([&] { Start(Controller); }));
  EXPECT_TRUE(Printed(Tav410AssertLine(Tav410LineStartGraphicsOutput, "!EFI_ERROR (Status)")));
}

TEST_F(BindingTest, StartStopStartStopOnOneController) {
  sim::Tx410Controller &Controller = AddController();
  const Holdings Before = HoldingsOf(Controller);
  // The second round starts from what the first Stop left, so state surviving a Stop would show up
  // as a failing Start or a different snapshot.
  for (int Round = 0; Round < 2; Round++) {
    SCOPED_TRACE(Round);
    ASSERT_EQ(Start(Controller), EFI_SUCCESS);
    ASSERT_EQ(Stop(Controller), EFI_SUCCESS);
    EXPECT_EQ(GraphicsOutputOf(Controller), nullptr);
    EXPECT_EQ(HoldingsOf(Controller), Before);
    EXPECT_EQ(Supported(Controller), EFI_SUCCESS);
  }
  // The pool was empty before the first Start, so the equal snapshots above mean that no pool is
  // left at all.
  EXPECT_EQ(Before.PoolBytes, 0u);
}

// Each Start must build a context of its own. If the two shared data, stopping one card would take
// GOP or PCI I/O away from the other, and going through both orders tries this from either side.
TEST_F(BindingTest, TwoControllersStopInEitherOrder) {
  for (bool FirstStartedStopsFirst : {true, false}) {
    SCOPED_TRACE(FirstStartedStopsFirst);
    sim::Tx410ControllerOptions Second;
    Second.PciDevice = 3;
    sim::Tx410Controller &A = AddController();
    sim::Tx410Controller &B = AddController(Second);
    const size_t PoolBefore = Firmware().OutstandingPoolBytes();
    const size_t HandlesBefore = Firmware().HandleCount();
    ASSERT_EQ(Start(A), EFI_SUCCESS);
    ASSERT_EQ(Start(B), EFI_SUCCESS);
    ASSERT_NE(GraphicsOutputOf(A), GraphicsOutputOf(B));

    sim::Tx410Controller &First = FirstStartedStopsFirst ? A : B;
    sim::Tx410Controller &Last = FirstStartedStopsFirst ? B : A;
    ASSERT_EQ(Stop(First), EFI_SUCCESS);
    EXPECT_EQ(GraphicsOutputOf(First), nullptr);
    EXPECT_NE(GraphicsOutputOf(Last), nullptr);
    // Stopping the first card must leave the other one's open of PCI I/O in place.
    EXPECT_EQ(Supported(Last), EFI_ALREADY_STARTED);
    ASSERT_EQ(Stop(Last), EFI_SUCCESS);

    EXPECT_EQ(Firmware().OutstandingPoolBytes(), PoolBefore);
    EXPECT_EQ(Firmware().HandleCount(), HandlesBefore);
    EXPECT_EQ(PciIoOpens(A) + PciIoOpens(B), 0u);
  }
  EXPECT_EQ(Firmware().OutstandingPoolBytes(), 0u);
}

TEST_F(BindingTest, StopAfterAFailedModeSetReleasesEverything) {
  sim::Tx410Controller &Controller = AddController();
  const Holdings Before = HoldingsOf(Controller);
  ASSERT_EQ(Start(Controller), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = GraphicsOutputOf(Controller);
  // Counting starts anew here, so 1 is the first allocation of SetMode, the scratch buffer for the
  // new mode.
  Firmware().FailPoolAllocation(1);
  ASSERT_EQ(Gop->SetMode(Gop, 2), EFI_OUT_OF_RESOURCES);
  // The buffer of mode 0 is already gone and the new one was refused, so Stop has to cope with a
  // context that has no line buffer.
  ASSERT_EQ(PrivateOf(Gop)->LineBuffer, nullptr);
  ASSERT_EQ(Stop(Controller), EFI_SUCCESS);
  EXPECT_EQ(HoldingsOf(Controller), Before);
}

TEST_F(BindingTest, StopRefusesWhileGopIsHeldAndLeavesTheControllerPublishing) {
  sim::Tx410Controller &Controller = AddController();
  ASSERT_EQ(Start(Controller), EFI_SUCCESS);
  EFI_HANDLE Console = Firmware().CreateImageHandle();
  VOID *Interface;
  ASSERT_EQ(BootServices()->OpenProtocol(Controller.Handle(), &gEfiGraphicsOutputProtocolGuid, &Interface,
                                         Console, Controller.Handle(), EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  // The console holds GOP BY_DRIVER, so it cannot be uninstalled. Stop must report that and keep
  // its context, because the console still has a pointer into it.
  EXPECT_TRUE(EFI_ERROR(Stop(Controller)));
  EXPECT_EQ(GraphicsOutputOf(Controller), Interface);
  EXPECT_EQ(Supported(Controller), EFI_ALREADY_STARTED);

  ASSERT_EQ(BootServices()->CloseProtocol(Controller.Handle(), &gEfiGraphicsOutputProtocolGuid, Console,
                                          Controller.Handle()),
            EFI_SUCCESS);
  // Succeeds after the console lets go, which requires that the refused Stop freed nothing this
  // one needs.
  EXPECT_EQ(Stop(Controller), EFI_SUCCESS);
}

TEST_F(BindingTest, StopRefusesWhileTheChildPathIsHeldAndKeepsGopPublished) {
  sim::Tx410Controller &Controller = AddController();
  const Holdings Before = HoldingsOf(Controller);
  ASSERT_EQ(Start(Controller), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = GraphicsOutputOf(Controller);
  EFI_HANDLE Child = PrivateOf(Gop)->Handle;
  EFI_HANDLE Other = Firmware().CreateImageHandle();
  VOID *Interface;
  ASSERT_EQ(BootServices()->OpenProtocol(Child, &gEfiDevicePathProtocolGuid, &Interface, Other, Child,
                                         EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  // Here the obstacle is the child's device path, not GOP. A refused Stop has to leave both
  // published, with GOP at the same address as before, since callers may have kept the pointer.
  EXPECT_TRUE(EFI_ERROR(Stop(Controller)));
  EXPECT_EQ(GraphicsOutputOf(Controller), Gop);
  EXPECT_TRUE(Firmware().HandleExists(Child));

  ASSERT_EQ(BootServices()->CloseProtocol(Child, &gEfiDevicePathProtocolGuid, Other, Child), EFI_SUCCESS);
  ASSERT_EQ(Stop(Controller), EFI_SUCCESS);
  EXPECT_FALSE(Firmware().HandleExists(Child));
  const Holdings After = HoldingsOf(Controller);
  // Compared field by field, because the handle for Other was created after the first snapshot and
  // is still there: the handle count is one higher than in Before.
  EXPECT_EQ(After.PoolBytes, Before.PoolBytes);
  EXPECT_EQ(After.DriverOpens, 0u);
}

// The first mode set then cannot tell where the frame buffer lies; the record must not show
// whatever the pool held.
TEST_F(BindingTest, StartWithoutTheBarDescriptorPublishesNoFrameBufferAddress) {
  sim::Tx410Controller &Controller = AddController();
  Controller.PciIoModel().FailOperation(tx410::PciIoOperation::GetBarAttributes, EFI_DEVICE_ERROR);
  ASSERT_EQ(Start(Controller), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = GraphicsOutputOf(Controller);
  ASSERT_NE(Gop, nullptr);
  EXPECT_EQ(Gop->Mode->Mode, 0u);
  EXPECT_EQ(Gop->Mode->FrameBufferBase, 0u);
  // 640 * 480 pixels of 4 bytes are 1228800. The size follows from the mode, so it is known even
  // when the BAR cannot be read, while the base is reported as 0.
  EXPECT_EQ(Gop->Mode->FrameBufferSize, 1228800u);
}

// Without GOP or a driver's claim there is no context to find, so Stop answers EFI_UNSUPPORTED and
// the controller can still be started.
TEST_F(BindingTest, StopOnAControllerItNeverStartedChangesNothing) {
  sim::Tx410Controller &Controller = AddController();
  EXPECT_EQ(Stop(Controller), EFI_UNSUPPORTED);
  EXPECT_EQ(Supported(Controller), EFI_SUCCESS);
}

TEST_F(BindingTest, StopOnACorruptedContextFailsTheSignatureAssertion) {
  sim::Tx410Controller &Controller = AddController();
  ASSERT_EQ(Start(Controller), EFI_SUCCESS);
  TAV410_PRIVATE_DATA *Private = PrivateOf(GraphicsOutputOf(Controller));
  // Stop gets from the GOP pointer back to the context around it and checks this field before
  // using the rest.
  Private->Signature = 0;
  EXPECT_TRUE(sim::RunTrappingHalt([&] { Stop(Controller); }));
  EXPECT_TRUE(Printed(Tav410AssertLine(Tav410LineStopSignature, "CR has Bad Signature")));

  // With the signature restored, a normal Stop succeeds. The halted one must therefore have
  // stopped at the check, before it released anything.
  Private->Signature = TAV410_PRIVATE_DATA_SIGNATURE;
  EXPECT_EQ(Stop(Controller), EFI_SUCCESS);
}

}  // namespace
}  // namespace drivertest
