// The image entry: library constructors, then the module's entry point; and the driver
// registration helper of UefiLib.
#include <gtest/gtest.h>

#include "Library/UefiBootServicesTableLib.h"
#include "Library/UefiDriverEntryPoint.h"
#include "Library/UefiLib.h"
#include "Library/UefiRuntimeServicesTableLib.h"
#include "SimFirmware.h"
#include "Uart16550.h"

namespace {

// What the module entry saw when the entry point called it.
struct ModuleEntryCall {
  int Calls = 0;
  EFI_HANDLE ImageHandle = nullptr;
  // Taken during the call, because looking at gBS afterwards could not show that it was set before
  // the module ran.
  EFI_BOOT_SERVICES *BootServicesSeen = nullptr;
  size_t PortAccessesBefore = 0;
  // Chosen by the test before the call and handed back by the module entry.
  EFI_STATUS Result = EFI_SUCCESS;
};
// The module entry has a fixed signature with no context argument, so it shares its observations
// with the test through this global. A test must reset it before use, or counts from an earlier
// run remain.
ModuleEntryCall gModuleEntry;

}  // namespace

// This test executable is the module.
EFI_STATUS ProcessModuleEntryPointList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gModuleEntry.Calls++;
  gModuleEntry.ImageHandle = ImageHandle;
  gModuleEntry.BootServicesSeen = gBS;
  // The firmware object is local to the test, so it is reached through Current(); one must be
  // alive whenever the module entry runs.
  gModuleEntry.PortAccessesBefore = sim::Firmware::Current().PortAccesses().size();
  return gModuleEntry.Result;
}

namespace {

TEST(ModuleEntryPoint, SetsTheTableGlobalsAndThePortBeforeTheModuleRunsAndReturnsItsStatus) {
  sim::Firmware Firmware;
  // Starting from the reset state means that the divisor and line control checked below were
  // programmed during the entry call.
  Firmware.Uart().PowerOnReset();
  EFI_HANDLE Image = Firmware.CreateImageHandle();
  // The reset must precede the assignment of Result, which it would otherwise overwrite.
  gModuleEntry = ModuleEntryCall{};
  // An error differs from the default EFI_SUCCESS, so a status that was dropped on the way back
  // would show.
  gModuleEntry.Result = EFI_DEVICE_ERROR;

  EXPECT_EQ(_ModuleEntryPoint(Image, Firmware.SystemTable()), EFI_DEVICE_ERROR);

  EXPECT_EQ(gModuleEntry.Calls, 1);
  EXPECT_EQ(gModuleEntry.ImageHandle, Image);
  EXPECT_EQ(gModuleEntry.BootServicesSeen, Firmware.BootServices());
  EXPECT_EQ(gImageHandle, Image);
  EXPECT_EQ(gST, Firmware.SystemTable());
  EXPECT_EQ(gRT, Firmware.SystemTable()->RuntimeServices);
  EXPECT_EQ(Firmware.Uart().Divisor(), 1);
  // On a 16550, 0x03 selects 8 data bits, no parity and one stop bit. Bit 7 is clear, so the
  // divisor latch is closed again after the divisor was written.
  EXPECT_EQ(Firmware.Uart().LineControl(), 0x03);
  // The count taken inside the module equals the final count, so every port access came before the
  // module ran.
  EXPECT_EQ(gModuleEntry.PortAccessesBefore, Firmware.PortAccesses().size());
}

TEST(ModuleEntryPoint, AMissingSystemTableIsAnAssertionNotACrash) {
  sim::Firmware Firmware;
  EFI_HANDLE Image = Firmware.CreateImageHandle();
  // While this object lives, a failed assertion lets the code run on, so one constructor call can
  // reach both assertions.
  sim::AssertionsContinue Continue;
  // Only the difference is compared, so halts counted before this point do not matter.
  uint64_t Halts = sim::HaltCount();

  UefiBootServicesTableLibConstructor(Image, nullptr);

  EXPECT_EQ(gBS, nullptr);
  EXPECT_EQ(sim::HaltCount() - Halts, 2u);  // the system table and the boot services
  EXPECT_NE(Firmware.SerialOutput().find("ASSERT UefiBootServicesTableLib("), std::string::npos);
}

// The registration writes the handles into the binding, while the two name interfaces serve only
// by their addresses in these tests.
EFI_DRIVER_BINDING_PROTOCOL gBinding;
EFI_COMPONENT_NAME_PROTOCOL gName;
EFI_COMPONENT_NAME2_PROTOCOL gName2;

TEST(DriverRegistration, InstallsBindingAndBothNamesOnTheBindingHandleInOneCall) {
  sim::Firmware Firmware;
  EFI_HANDLE Image = Firmware.CreateImageHandle();
  UefiBootServicesTableLibConstructor(Image, Firmware.SystemTable());
  // Clears the handle fields, so the values checked below must come from this call.
  gBinding = EFI_DRIVER_BINDING_PROTOCOL{};
  // The setup may have logged calls of its own; only those of the registration should be compared.
  Firmware.ClearBootServiceCallLog();

  EXPECT_EQ(EfiLibInstallDriverBindingComponentName2(Image, Firmware.SystemTable(), &gBinding, Image, &gName,
                                                     &gName2),
            EFI_SUCCESS);

  EXPECT_EQ(gBinding.ImageHandle, Image);
  EXPECT_EQ(gBinding.DriverBindingHandle, Image);
  // A single call matters because the multiple install is all-or-nothing: no protocol can be left
  // on the handle without the others.
  EXPECT_EQ(Firmware.BootServiceCallLog(), std::vector<std::string>{"InstallMultipleProtocolInterfaces"});
  std::vector<EFI_GUID> Protocols = Firmware.ProtocolsOn(Image);
  ASSERT_EQ(Protocols.size(), 4u);  // the image marker first
  EXPECT_TRUE(CompareGuid(Protocols[1], gEfiDriverBindingProtocolGuid));
  EXPECT_TRUE(CompareGuid(Protocols[2], gEfiComponentNameProtocolGuid));
  EXPECT_TRUE(CompareGuid(Protocols[3], gEfiComponentName2ProtocolGuid));
  EXPECT_EQ(Firmware.InterfaceOn(Image, gEfiDriverBindingProtocolGuid), &gBinding);
  EXPECT_EQ(Firmware.InterfaceOn(Image, gEfiComponentNameProtocolGuid), &gName);
  EXPECT_EQ(Firmware.InterfaceOn(Image, gEfiComponentName2ProtocolGuid), &gName2);
}

TEST(DriverRegistration, AssertsWhenTheInstallationFails) {
  sim::Firmware Firmware;
  EFI_HANDLE Image = Firmware.CreateImageHandle();
  UefiBootServicesTableLibConstructor(Image, Firmware.SystemTable());
  // The registration's install call receives this status, which the serial output below must name.
  Firmware.FailBootServiceCall(1, EFI_OUT_OF_RESOURCES);

  // The failed assertion halts instead of returning a status, so the halt has to be trapped for
  // the test to go on.
  EXPECT_TRUE(sim::RunTrappingHalt([&] {
    EfiLibInstallDriverBindingComponentName2(Image, Firmware.SystemTable(), &gBinding, Image, &gName,
                                             &gName2);
  }));
  // The status line must come directly before the assertion line, and the leading newline requires
  // it to start on a line of its own.
  EXPECT_NE(Firmware.SerialOutput().find("\nASSERT_EFI_ERROR (Status = Out of Resources)\nASSERT UefiLib("),
            std::string::npos);
  // Only the image marker remains, so the failed call installed none of the three protocols.
  EXPECT_EQ(Firmware.ProtocolsOn(Image).size(), 1u);
}

}  // namespace
