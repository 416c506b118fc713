// The simulated controller in the firmware's handle database, and the delays it sees.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Library/InstrumentationLib.h"
#include "Protocol/DevicePath.h"
#include "Protocol/PciIo.h"
#include "SimFirmware.h"
#include "SimTx410Controller.h"

namespace {

// Copies the path node by node, the end node included, so that a test can compare it as plain
// bytes. A node's length is stored low byte first and covers its own four-byte header.
std::vector<UINT8> PathBytes(EFI_DEVICE_PATH_PROTOCOL *Path) {
  std::vector<UINT8> Bytes;
  for (;;) {
    const UINT16 Length = (UINT16)(Path->Length[0] | (Path->Length[1] << 8));
    const UINT8 *Node = reinterpret_cast<const UINT8 *>(Path);
    Bytes.insert(Bytes.end(), Node, Node + Length);
    // A length below 4 cannot hold the header. Stopping there also keeps a zero length from
    // looping on the same node for ever.
    if (Path->Type == END_DEVICE_PATH_TYPE || Length < 4) {
      return Bytes;
    }
    Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Node) + Length);
  }
}

TEST(SimTx410Controller, HandleCarriesItsDevicePathAndPciIo) {
  // Declared before the controller and so destroyed after it: the firmware still exists when the
  // controller goes away.
  sim::Firmware Firmware;
  sim::Tx410ControllerOptions Options;
  Options.PciDevice = 0x5;
  sim::Tx410Controller Controller(Options);

  EFI_HANDLE Handle = Controller.Handle();
  ASSERT_TRUE(Firmware.HandleExists(Handle));
  EXPECT_EQ(Firmware.InterfaceOn(Handle, gEfiPciIoProtocolGuid), Controller.PciIo());
  auto *Path =
      static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Firmware.InterfaceOn(Handle, gEfiDevicePathProtocolGuid));
  ASSERT_NE(Path, nullptr);
  // PciRoot(0x0)/Pci(0x5,0x0)
  const std::vector<UINT8> Expected = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00,
                                       0x00, 0x01, 0x01, 0x06, 0x00, 0x00, 0x05, 0x7F, 0xFF, 0x04, 0x00};
  // 22 bytes: 12 for the root node, 6 for the PCI node, whose last two bytes are function 0 and
  // device 5, and 4 for the end node.
  EXPECT_EQ(PathBytes(Path), Expected);
  EXPECT_EQ(Controller.DevicePathSize(), Expected.size());
}

TEST(SimTx410Controller, SeveralCoexistAndDestructionUninstalls) {
  sim::Firmware Firmware;
  const size_t HandlesBefore = Firmware.HandleCount();
  EFI_HANDLE First, Second;
  {
    // The inner scope destroys both controllers before the checks below, while Firmware lives on.
    // First and Second outlive them only as values to look up.
    sim::Tx410Controller A;
    sim::Tx410ControllerOptions Options;
    Options.PciDevice = 3;
    Options.Identity.DeviceId = 0x0411;
    sim::Tx410Controller B(Options);
    First = A.Handle();
    Second = B.Handle();
    EXPECT_NE(First, Second);
    EXPECT_EQ(Firmware.HandlesWith(gEfiPciIoProtocolGuid).size(), 2u);
    EXPECT_NE(A.FrameBuffer(), B.FrameBuffer());
    EXPECT_EQ(B.Device().ConfigHeader().Hdr.DeviceId, 0x0411);
  }
  EXPECT_FALSE(Firmware.HandleExists(First));
  EXPECT_FALSE(Firmware.HandleExists(Second));
  EXPECT_EQ(Firmware.HandleCount(), HandlesBefore);
  EXPECT_EQ(Firmware.OutstandingPoolBlocks(), 0u);
}

TEST(SimTx410Controller, TraceShowsAccessesAndTheDelaysBetweenThem) {
  sim::Firmware Firmware;
  sim::Tx410Controller Idle;
  sim::Tx410Controller Busy;
  // Both devices trace, so an empty trace on Idle means that the delays went elsewhere, not that
  // it was not recording.
  Idle.StartTrace();
  Busy.StartTrace();
  EFI_PCI_IO_PROTOCOL *PciIo = Busy.PciIo();
  UINT32 Word = 0x00012217;
  // This access has to come before the delays. InstrumentDelayUnits names no device, so the delays
  // go to the one accessed last.
  PciIo->Mem.Write(PciIo, EfiPciIoWidthUint32, 1, 0x0800C0, 1, &Word);
  InstrumentDelayUnits(1);  // what the driver's busy-wait reports
  InstrumentDelayUnits(8);

  const std::vector<tx410::Tx410TraceRecord> &Trace = Busy.Trace();
  ASSERT_EQ(Trace.size(), 3u);
  EXPECT_EQ(Trace[0].Kind, tx410::TraceKind::Write);
  EXPECT_EQ(Trace[0].Offset, 0x0800C0u);
  EXPECT_EQ(Trace[0].Value, 0x00012217u);
  EXPECT_EQ(Trace[1].Kind, tx410::TraceKind::Delay);
  EXPECT_EQ(Trace[1].Count, 1u);
  EXPECT_EQ(Trace[2].Count, 8u);
  // The total is the sum of the units, 1 + 8, not the number of delay calls.
  EXPECT_EQ(Busy.Device().DelayUnits(), 9u);
  EXPECT_TRUE(Idle.Trace().empty()) << "delays belong to the device the driver was talking to";

  // Stopping keeps the three records and only ends recording, so the write that follows adds none.
  // Clearing is a separate step.
  Busy.StopTrace();
  PciIo->Mem.Write(PciIo, EfiPciIoWidthUint32, 1, 0x0800C0, 1, &Word);
  EXPECT_EQ(Busy.Trace().size(), 3u);
  Busy.ClearTrace();
  EXPECT_TRUE(Busy.Trace().empty());
}

// A phase marker names its device by the PCI I/O it came through, whichever device the
// driver touched last.
TEST(SimTx410Controller, PhaseMarkersGoToTheDeviceTheyName) {
  sim::Firmware Firmware;
  sim::Tx410Controller First;
  sim::Tx410Controller Second;
  First.StartTrace();
  Second.StartTrace();
  UINT32 Word = 0;
  // Makes Second the device touched last. A marker routed the way delays are would then land in
  // the wrong trace.
  Second.PciIo()->Mem.Write(Second.PciIo(), EfiPciIoWidthUint32, 1, 0x0800C0, 1, &Word);
  InstrumentPhase(First.PciIo(), 3);
  ASSERT_EQ(First.Trace().size(), 1u);
  EXPECT_TRUE(First.Trace()[0] == tx410::Tx410TraceRecord::PhaseMarker(3));
  EXPECT_EQ(Second.Trace().size(), 1u) << "only its own write";
  InstrumentPhase(nullptr, 1);
  // One marker in First and one write in Second, the same two records as before the null call.
  EXPECT_EQ(First.Trace().size() + Second.Trace().size(), 2u) << "no device, no marker";
}

}  // namespace
