// GOP QueryMode and SetMode through the mode lifecycle: Built, Running, and a mode whose
// scratch buffer could not be had.
#include <algorithm>
#include <cstring>
#include <functional>

#include "GopFixture.h"
#include "Tav410DiagnosticTable.h"

namespace drivertest {
namespace {

struct ExpectedMode {
  UINT32 Width;
  UINT32 Height;
  UINT32 PixelsPerScanLine;
  UINTN FrameBytes;
};
const ExpectedMode kModes[] = {
    {640, 480, 640, 1228800},
    {800, 600, 800, 1920000},
    {1024, 768, 1024, 3145728},
    {1280, 1024, 1280, 5242880},
};

// Pool blocks come filled with leftovers; the masks mean nothing for this pixel format, so the
// record must hold zeros there, not whatever the pool held.
void ExpectNoPixelMasks(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info) {
  EXPECT_EQ(Info->PixelInformation.RedMask, 0u);
  EXPECT_EQ(Info->PixelInformation.GreenMask, 0u);
  EXPECT_EQ(Info->PixelInformation.BlueMask, 0u);
  EXPECT_EQ(Info->PixelInformation.ReservedMask, 0u);
}

class ModeTest : public GopTest {
 protected:
  // The mode record describes mode N (FrameBufferBase aside).
  void ExpectModeRecord(UINT32 N) {
    SCOPED_TRACE(N);
    const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode = Gop()->Mode;
    EXPECT_EQ(Mode->MaxMode, 4u);
    EXPECT_EQ(Mode->Mode, N);
    EXPECT_EQ(Mode->SizeOfInfo, 36u);
    EXPECT_EQ(Mode->FrameBufferSize, kModes[N].FrameBytes);
    EXPECT_EQ(Mode->Info->Version, 0u);
    EXPECT_EQ(Mode->Info->HorizontalResolution, kModes[N].Width);
    EXPECT_EQ(Mode->Info->VerticalResolution, kModes[N].Height);
    EXPECT_EQ(Mode->Info->PixelFormat, PixelBlueGreenRedReserved8BitPerColor);
    EXPECT_EQ(Mode->Info->PixelsPerScanLine, kModes[N].PixelsPerScanLine);
    ExpectNoPixelMasks(Mode->Info);
  }
  // The state the constructor leaves before its SetMode(0).
  void ReturnToBuilt() {
    BootServices()->FreePool(Private()->LineBuffer);
    Private()->LineBuffer = nullptr;
    Private()->HardwareNeedsStarting = TRUE;
    Gop()->Mode->Mode = 0xFFFF;
  }
};

TEST_F(ModeTest, StartLeavesMode0Running) {
  ExpectModeRecord(0);
  EXPECT_EQ(Gop()->Mode->FrameBufferBase, Controller().Device().BarAddress(0));
  EXPECT_FALSE(Private()->HardwareNeedsStarting);
  EXPECT_NE(Private()->LineBuffer, nullptr);
}

TEST_F(ModeTest, QueryModeDescribesEveryModeWhateverIsCurrent) {
  for (UINT32 Current : {0u, 3u}) {
    ASSERT_EQ(Gop()->SetMode(Gop(), Current), EFI_SUCCESS);
    for (UINT32 N = 0; N < 4; N++) {
      SCOPED_TRACE(testing::Message() << "current " << Current << ", queried " << N);
      UINTN Size = 0;
      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
      ASSERT_EQ(Gop()->QueryMode(Gop(), N, &Size, &Info), EFI_SUCCESS);
      EXPECT_EQ(Size, 36u);
      EXPECT_NE(Info, Gop()->Mode->Info);
      EXPECT_EQ(Info->Version, 0u);
      EXPECT_EQ(Info->HorizontalResolution, kModes[N].Width);
      EXPECT_EQ(Info->VerticalResolution, kModes[N].Height);
      EXPECT_EQ(Info->PixelFormat, PixelBlueGreenRedReserved8BitPerColor);
      EXPECT_EQ(Info->PixelsPerScanLine, kModes[N].PixelsPerScanLine);
      ExpectNoPixelMasks(Info);
      EXPECT_EQ(Firmware().PoolTypeOf(Info), EfiBootServicesData);
      BootServices()->FreePool(Info);
    }
    ExpectModeRecord(Current);
  }
}

TEST_F(ModeTest, QueryModeRefusals) {
  UINTN Size = 777;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
  const uint64_t AllocationsBefore = Firmware().PoolAllocationCount();
  EXPECT_EQ(Gop()->QueryMode(Gop(), 0, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Gop()->QueryMode(Gop(), 0, nullptr, &Info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Gop()->QueryMode(Gop(), 4, &Size, &Info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Gop()->QueryMode(Gop(), 0xFFFFFFFF, &Size, &Info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Firmware().PoolAllocationCount(), AllocationsBefore);

  Firmware().FailPoolAllocation(1);
  Info = Gop()->Mode->Info;  // anything but NULL
  EXPECT_EQ(Gop()->QueryMode(Gop(), 1, &Size, &Info), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Info, nullptr);
  EXPECT_EQ(Size, 777u);
}

TEST_F(ModeTest, BuiltAnswersNotStartedUntilTheFirstSetMode) {
  ReturnToBuilt();
  UINTN Size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
  const uint64_t AllocationsBefore = Firmware().PoolAllocationCount();
  EXPECT_EQ(Gop()->QueryMode(Gop(), 0, &Size, &Info), EFI_NOT_STARTED);
  EXPECT_EQ(Gop()->QueryMode(Gop(), 4, &Size, &Info), EFI_NOT_STARTED);
  EXPECT_EQ(Gop()->QueryMode(Gop(), 0, nullptr, nullptr), EFI_NOT_STARTED);
  EXPECT_EQ(Firmware().PoolAllocationCount(), AllocationsBefore);
  // 0xFFFF is the current Mode here, yet no mode: refused before the current-mode shortcut.
  EXPECT_EQ(Gop()->SetMode(Gop(), 0xFFFF), EFI_UNSUPPORTED);
  EXPECT_TRUE(Private()->HardwareNeedsStarting);

  ASSERT_EQ(Gop()->SetMode(Gop(), 0), EFI_SUCCESS);
  ExpectModeRecord(0);
  EXPECT_FALSE(Private()->HardwareNeedsStarting);
  EXPECT_EQ(Gop()->QueryMode(Gop(), 0, &Size, &Info), EFI_SUCCESS);
  BootServices()->FreePool(Info);
}

TEST_F(ModeTest, SetModeRefusesModesBeyondTheTable) {
  const UINT64 CallsBefore = PciIoCalls();
  EXPECT_EQ(Gop()->SetMode(Gop(), 4), EFI_UNSUPPORTED);
  EXPECT_EQ(Gop()->SetMode(Gop(), 0xFFFF), EFI_UNSUPPORTED);
  EXPECT_EQ(PciIoCalls(), CallsBefore);
  ExpectModeRecord(0);
}

// UEFI has SetMode clear the visible screen to black even when the mode is already set: the
// frame is cleared by one BAR 0 fill, and neither a register, nor the pool, nor the mode
// record is touched.
TEST_F(ModeTest, SetModeOfTheCurrentModeClearsTheVisibleFrameAndNothingElse) {
  for (UINT32 N : {0u, 3u}) {
    SCOPED_TRACE(N);
    ASSERT_EQ(Gop()->SetMode(Gop(), N), EFI_SUCCESS);
    UINT8 *LineBuffer = Private()->LineBuffer;
    const EFI_PHYSICAL_ADDRESS Base = Gop()->Mode->FrameBufferBase;
    const UINTN FrameBytes = kModes[N].FrameBytes;
    std::memset(Controller().FrameBuffer(), 0x5A, FrameBytes + 4);
    const UINT64 CallsBefore = PciIoCalls();
    const UINT64 WritesBefore = Controller().PciIoModel().CallCount(tx410::PciIoOperation::MemWrite);
    const UINT64 RegisterCallsBefore = Controller().Device().RegisterCallCount();
    const uint64_t AllocationsBefore = Firmware().PoolAllocationCount();

    EXPECT_EQ(Gop()->SetMode(Gop(), N), EFI_SUCCESS);

    EXPECT_EQ(PciIoCalls() - CallsBefore, 1u);
    EXPECT_EQ(Controller().PciIoModel().CallCount(tx410::PciIoOperation::MemWrite) - WritesBefore, 1u);
    EXPECT_EQ(Controller().Device().RegisterCallCount(), RegisterCallsBefore);
    EXPECT_EQ(Firmware().PoolAllocationCount(), AllocationsBefore);
    const UINT8 *Frame = Controller().FrameBuffer();
    EXPECT_EQ(std::count(Frame, Frame + FrameBytes, 0), (std::ptrdiff_t)FrameBytes);
    EXPECT_EQ(Frame[FrameBytes], 0x5A);  // past the visible frame
    EXPECT_EQ(Private()->LineBuffer, LineBuffer);
    EXPECT_EQ(Gop()->Mode->FrameBufferBase, Base);
    ExpectModeRecord(N);
  }
}

TEST_F(ModeTest, SetModeSwitchesTheRecordAndTheScratchBuffer) {
  for (UINT32 N : {3u, 1u, 2u, 0u}) {
    const size_t PoolBefore = Firmware().OutstandingPoolBytes();
    const UINT32 Previous = Gop()->Mode->Mode;
    ASSERT_EQ(Gop()->SetMode(Gop(), N), EFI_SUCCESS);
    ExpectModeRecord(N);
    EXPECT_EQ(Gop()->Mode->FrameBufferBase, Controller().Device().BarAddress(0));
    // The old frame-sized buffer went, one of the new mode's size came.
    EXPECT_EQ(Firmware().OutstandingPoolBytes() + kModes[Previous].FrameBytes,
              PoolBefore + kModes[N].FrameBytes);
  }
}

TEST_F(ModeTest, FailedScratchAllocationKeepsThePreviousModeAndRecovers) {
  const size_t PoolBefore = Firmware().OutstandingPoolBytes();
  const UINT64 CallsBefore = PciIoCalls();
  Firmware().FailPoolAllocation(1);
  EXPECT_EQ(Gop()->SetMode(Gop(), 2), EFI_OUT_OF_RESOURCES);
  ExpectModeRecord(0);
  EXPECT_EQ(Private()->LineBuffer, nullptr);
  EXPECT_EQ(Firmware().OutstandingPoolBytes(), PoolBefore - kModes[0].FrameBytes);
  EXPECT_EQ(PciIoCalls(), CallsBefore);  // the hardware was not touched

  UINTN Size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
  ASSERT_EQ(Gop()->QueryMode(Gop(), 2, &Size, &Info), EFI_SUCCESS);
  BootServices()->FreePool(Info);

  // The mode that is still current: cleared, yet still no scratch buffer.
  const uint64_t AllocationsBefore = Firmware().PoolAllocationCount();
  EXPECT_EQ(Gop()->SetMode(Gop(), 0), EFI_SUCCESS);
  EXPECT_EQ(Firmware().PoolAllocationCount(), AllocationsBefore);
  EXPECT_EQ(Private()->LineBuffer, nullptr);

  ASSERT_EQ(Gop()->SetMode(Gop(), 1), EFI_SUCCESS);
  ExpectModeRecord(1);
  EXPECT_NE(Private()->LineBuffer, nullptr);
}

TEST_F(ModeTest, SetModeWithoutTheBarDescriptorRunsTheModeAndSaysDeviceError) {
  const EFI_PHYSICAL_ADDRESS Base = Gop()->Mode->FrameBufferBase;
  const size_t PoolBefore = Firmware().OutstandingPoolBytes();
  Controller().PciIoModel().FailOperation(tx410::PciIoOperation::GetBarAttributes, EFI_DEVICE_ERROR);
  EXPECT_EQ(Gop()->SetMode(Gop(), 1), EFI_DEVICE_ERROR);
  Controller().PciIoModel().CancelFailures();
  ExpectModeRecord(1);
  EXPECT_EQ(Gop()->Mode->FrameBufferBase, Base);
  EXPECT_EQ(Firmware().OutstandingPoolBytes(), PoolBefore - kModes[0].FrameBytes + kModes[1].FrameBytes);
}

// Descriptors that do not hold BAR 0's range minimum: the mode is set, the base stays, and
// nothing past what the descriptor's length covers is read (AddressSanitizer watches the
// exact allocation the descriptors come in).
TEST_F(ModeTest, SetModeUsesOnlyAWholeQwordDescriptor) {
  const EFI_PHYSICAL_ADDRESS Base = Gop()->Mode->FrameBufferBase;
  std::vector<UINT8> Whole(3 + 0x2B, 0);
  Whole[0] = 0x8A;
  Whole[1] = 0x2B;
  for (int Byte = 0; Byte < 8; Byte++) Whole[14 + Byte] = (UINT8)(0x1122334455667788ull >> (8 * Byte));
  std::vector<UINT8> Short(Whole.begin(), Whole.begin() + 21);  // ends inside the range minimum
  Short[1] = 21 - 3;
  std::vector<UINT8> Longer = Whole;
  Longer[1] = 0x2C;
  Longer.push_back(0xEE);
  const struct {
    const char *Name;
    std::vector<UINT8> Bytes;
    EFI_STATUS Expected;
    EFI_PHYSICAL_ADDRESS ExpectedBase;
  } Cases[] = {
      {"QWORD with no body", {0x8A, 0x00, 0x00}, EFI_DEVICE_ERROR, Base},
      {"QWORD one byte short of the range minimum", Short, EFI_DEVICE_ERROR, Base},
      {"end tag only", {0x79, 0x00}, EFI_DEVICE_ERROR, Base},
      {"DWORD descriptor", {0x87, 0x00, 0x00}, EFI_DEVICE_ERROR, Base},
      {"whole QWORD, no end tag", Whole, EFI_SUCCESS, 0x1122334455667788ull},
      {"longer QWORD", Longer, EFI_SUCCESS, 0x1122334455667788ull},
  };
  UINT32 Mode = 0;
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Controller().PciIoModel().SetResourceDescriptors(Case.Bytes.data(), Case.Bytes.size());
    Mode = Mode == 1 ? 2 : 1;
    EXPECT_EQ(Gop()->SetMode(Gop(), Mode), Case.Expected);
    ExpectModeRecord(Mode);
    EXPECT_EQ(Gop()->Mode->FrameBufferBase, Case.ExpectedBase);
    Gop()->Mode->FrameBufferBase = Base;
  }
  Controller().PciIoModel().SetResourceDescriptors(nullptr, 0);
}

TEST_F(ModeTest, CorruptedContextFailsTheSignatureAssertionOfEachOperation) {
  Private()->Signature = 0x5A5A5A5A;
  UINTN Size;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel = {};
  const struct {
    std::string Assertion;
    std::function<void()> Call;
  } Cases[] = {
      {Tav410AssertLine(Tav410GopLineQueryModeSignature, "CR has Bad Signature"),
       [&] { Gop()->QueryMode(Gop(), 0, &Size, &Info); }},
      {Tav410AssertLine(Tav410GopLineSetModeSignature, "CR has Bad Signature"),
       [&] { Gop()->SetMode(Gop(), 1); }},
      {Tav410AssertLine(Tav410GopLineBltSignature, "CR has Bad Signature"),
       [&] { Gop()->Blt(Gop(), &Pixel, EfiBltVideoFill, 0, 0, 0, 0, 1, 1, 0); }},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Assertion);
    ClearSerial();
    EXPECT_TRUE(sim::RunTrappingHalt(Case.Call));
    EXPECT_EQ(Serial(), Case.Assertion);
  }
  Private()->Signature = TAV410_PRIVATE_DATA_SIGNATURE;
}

}  // namespace
}  // namespace drivertest
