// Building the child device path: the parent's nodes, one appended node, a new end node.
#include <gtest/gtest.h>

#include <vector>

#include "Library/DevicePathLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "SimFirmware.h"

namespace {

// PciRoot(0x0)/Pci(0x3,0x0): ACPI HID PNP0A03, PCI device 3 function 0, end.
const std::vector<UINT8> kParent = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00,
                                    0x00, 0x01, 0x01, 0x06, 0x00, 0x00, 0x03, 0x7F, 0xFF, 0x04, 0x00};
// ACPI ADR 0x80010100, then a vendor node that must not be copied along.
const std::vector<UINT8> kAdrThenMore = {0x02, 0x03, 0x08, 0x00, 0x00, 0x01, 0x01, 0x80, 0x01, 0x04, 0x14,
                                         0x00, 1,    2,    3,    4,    5,    6,    7,    8,    9,    10,
                                         11,   12,   13,   14,   15,   16,   0x7F, 0xFF, 0x04, 0x00};

// The cast copies nothing, so the vector must outlive the returned pointer and must not be resized
// while the pointer is in use.
const EFI_DEVICE_PATH_PROTOCOL *Path(const std::vector<UINT8> &Bytes) {
  return (const EFI_DEVICE_PATH_PROTOCOL *)Bytes.data();
}

// Copies the path out of its block, end node included, so a test can compare it with a plain byte
// list. The size comes from walking the nodes, and a null path has size 0 and would give an empty
// vector.
std::vector<UINT8> BytesOf(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  const UINT8 *Start = (const UINT8 *)DevicePath;
  return std::vector<UINT8>(Start, Start + GetDevicePathSize(DevicePath));
}

// Members are constructed before the constructor body runs, so Firmware already exists when its
// system table is handed to the library constructor. That call must come before a test appends a
// node, because appending takes its memory from the simulated pool.
class DevicePath : public ::testing::Test {
 protected:
  DevicePath() { UefiBootServicesTableLibConstructor(Firmware.CreateImageHandle(), Firmware.SystemTable()); }
  sim::Firmware Firmware;
};

TEST_F(DevicePath, NodeHelpers) {
  // 12 bytes of ACPI node, 6 of PCI node and 4 of end node: the end node counts.
  EXPECT_EQ(GetDevicePathSize(Path(kParent)), 22u);
  EXPECT_EQ(GetDevicePathSize(nullptr), 0u);
  EXPECT_EQ(DevicePathNodeLength(Path(kParent)), 12u);
  const EFI_DEVICE_PATH_PROTOCOL *Pci = NextDevicePathNode(Path(kParent));
  EXPECT_EQ(Pci->Type, HARDWARE_DEVICE_PATH);
  EXPECT_FALSE(IsDevicePathEnd(Pci));
  EXPECT_TRUE(IsDevicePathEnd(NextDevicePathNode(Pci)));
  // Type 0x7F alone is not enough. Subtype 0x01 closes one instance of a multi-instance path,
  // while 0xFF closes the whole path.
  const UINT8 EndOfInstance[] = {0x7F, 0x01, 0x04, 0x00};
  EXPECT_FALSE(IsDevicePathEnd(EndOfInstance));

  UINT8 Node[4] = {};
  // The length is stored low byte first at offsets 2 and 3, so 0x1234 becomes 0x34, 0x12. The call
  // also returns the length it was given.
  EXPECT_EQ(SetDevicePathNodeLength(Node, 0x1234), 0x1234);
  EXPECT_EQ(Node[2], 0x34);
  EXPECT_EQ(Node[3], 0x12);
  SetDevicePathEndNode(Node);
  EXPECT_EQ(std::vector<UINT8>(Node, Node + 4), (std::vector<UINT8>{0x7F, 0xFF, 0x04, 0x00}));
}

TEST_F(DevicePath, AppendPutsTheFirstNodeBeforeANewEndNode) {
  EFI_DEVICE_PATH_PROTOCOL *Child = AppendDevicePathNode(Path(kParent), Path(kAdrThenMore));
  ASSERT_NE(Child, nullptr);
  // Dropping the parent's 4-byte end node leaves 18 bytes; the 8-byte ADR node and a new end node
  // then make 30.
  std::vector<UINT8> Expected(kParent.begin(), kParent.end() - 4);
  Expected.insert(Expected.end(), {0x02, 0x03, 0x08, 0x00, 0x00, 0x01, 0x01, 0x80, 0x7F, 0xFF, 0x04, 0x00});
  EXPECT_EQ(BytesOf(Child), Expected);
  // The block is exactly as large as the path, 18 + 8 + 4 = 30 bytes, and nothing else stays
  // allocated.
  EXPECT_EQ(Firmware.OutstandingPoolBytes(), Expected.size());
  FreePool(Child);

  // No parent: the node alone.
  Child = AppendDevicePathNode(nullptr, Path(kAdrThenMore));
  ASSERT_NE(Child, nullptr);
  EXPECT_EQ(BytesOf(Child),
            (std::vector<UINT8>{0x02, 0x03, 0x08, 0x00, 0x00, 0x01, 0x01, 0x80, 0x7F, 0xFF, 4, 0}));
  FreePool(Child);
}

TEST_F(DevicePath, AppendGivesNullWithoutPoolOrForAMalformedPath) {
  Firmware.SetPoolExhausted(true);
  EXPECT_EQ(AppendDevicePathNode(Path(kParent), Path(kAdrThenMore)), nullptr);
  Firmware.SetPoolExhausted(false);

  // A node length shorter than its header would never reach the end node.
  std::vector<UINT8> Looping = {0x01, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  EXPECT_EQ(GetDevicePathSize(Path(Looping)), 0u);
  EXPECT_EQ(AppendDevicePathNode(Path(Looping), Path(kAdrThenMore)), nullptr);
  // The appended node is checked too, not just the parent.
  EXPECT_EQ(AppendDevicePathNode(Path(kParent), Path(Looping)), nullptr);
  // None of the three refused appends may leave a block behind.
  EXPECT_EQ(Firmware.OutstandingPoolBlocks(), 0u);
}

}  // namespace
