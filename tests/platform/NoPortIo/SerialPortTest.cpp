// The serial port of AArch64 and RISC-V 64 (Platform/Library/SerialIo/SerialPortLib.cpp) over
// the simulated firmware: the driver's lines reach the firmware's EFI_SERIAL_IO_PROTOCOL as DebugLib formats
// them, the port is looked up at each write (not at entry), no I/O port is touched, and
// nothing is written above TPL_CALLBACK.
#include <gtest/gtest.h>

#include <string>

#include "Library/DebugLib.h"
#include "Library/SerialPortLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Protocol/SerialIo.h"
#include "SimFirmware.h"

namespace {

struct FakeSerialIo {
  EFI_SERIAL_IO_PROTOCOL Protocol = {};
  std::string Written;
  int Calls = 0;
  EFI_TPL TplAtCall = 0;
};

FakeSerialIo *gFake;

EFI_STATUS EFIAPI FakeWrite(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  gFake->Calls++;
  gFake->TplAtCall = sim::Firmware::Current().CurrentTpl();
  gFake->Written.append((const char *)Buffer, *BufferSize);
  return EFI_SUCCESS;
}

class FirmwareSerialPort : public ::testing::Test {
 protected:
  void SetUp() override {
    gFake = &Fake;
    Fake.Protocol.Revision = EFI_SERIAL_IO_PROTOCOL_REVISION;
    Fake.Protocol.Write = FakeWrite;
    UefiBootServicesTableLibConstructor(Firmware.CreateImageHandle(), Firmware.SystemTable());
  }
  void TearDown() override {
    gBS = NULL;
    gST = NULL;
    gImageHandle = NULL;
  }
  void InstallPort() {
    EFI_HANDLE Handle = NULL;
    ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiSerialIoProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Fake.Protocol),
              EFI_SUCCESS);
  }

  sim::Firmware Firmware;
  FakeSerialIo Fake;
};

TEST_F(FirmwareSerialPort, TheDriversLinesReachTheFirmwaresSerialIoAndNoPort) {
  InstallPort();
  EXPECT_EQ(SerialPortInitialize(), EFI_SUCCESS);
  DEBUG((DEBUG_ERROR, "line:%d,Status:%r\n", 274, EFI_UNSUPPORTED));
  EXPECT_TRUE(sim::RunTrappingHalt([] { DebugAssert("Tav410", 736, "!EFI_ERROR (Status)"); }));
  EXPECT_EQ(Fake.Written, "line:274,Status:Unsupported\nASSERT Tav410(736): !EFI_ERROR (Status)\n");
  EXPECT_EQ(Fake.TplAtCall, TPL_APPLICATION);
  EXPECT_TRUE(Firmware.PortAccesses().empty());
  EXPECT_EQ(Firmware.TplFaultCount(), 0u);  // the look at the current TPL raises and restores it
}

// At image entry the constructors run before boot services are known, and the firmware's
// serial driver may start after the driver: each write looks again.
TEST_F(FirmwareSerialPort, APortThatComesLaterIsFoundAtTheNextWrite) {
  EFI_BOOT_SERVICES *BootServices = gBS;
  gBS = NULL;
  EXPECT_EQ(SerialPortWrite((const UINT8 *)"before", 6), 0u);
  gBS = BootServices;
  EXPECT_EQ(SerialPortWrite((const UINT8 *)"no port", 7), 0u);
  InstallPort();
  EXPECT_EQ(SerialPortWrite((const UINT8 *)"found", 5), 5u);
  EXPECT_EQ(Fake.Written, "found");
}

TEST_F(FirmwareSerialPort, NothingIsWrittenAboveTplCallback) {
  InstallPort();
  for (EFI_TPL Tpl : {TPL_NOTIFY, TPL_HIGH_LEVEL}) {
    EFI_TPL Old = gBS->RaiseTPL(Tpl);
    EXPECT_EQ(SerialPortWrite((const UINT8 *)"raised", 6), 0u);
    gBS->RestoreTPL(Old);
  }
  EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(SerialPortWrite((const UINT8 *)"callback", 8), 8u);
  gBS->RestoreTPL(Old);
  EXPECT_EQ(Fake.Written, "callback");
  EXPECT_EQ(Fake.TplAtCall, TPL_CALLBACK);
  EXPECT_EQ(Firmware.TplFaultCount(), 0u);
}

}  // namespace
