// The driver started on a simulated controller, then every GOP mode set through the
// interface, each leaving its display channel values on the device.
#include "ExpectedModes.h"
#include "SimDriverEnvironment.h"

namespace hwtest {
namespace {

TEST(EndToEnd, StartThenSetModeLeavesEachModesRegisters) {
  sim::DriverEnvironment Environment;
  ASSERT_EQ(Environment.EntryStatus(), EFI_SUCCESS);
  sim::Tx410Controller &Controller = Environment.AddController();
  ASSERT_EQ(Environment.Start(Controller), EFI_SUCCESS);
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = Environment.GraphicsOutputOf(Controller);
  ASSERT_NE(Gop, nullptr);

  // Mode 0 is current after Start; set another first so that every mode set really runs.
  const UINT32 Order[] = {1, 0, 1, 2, 3};
  for (UINT32 Mode : Order) {
    SCOPED_TRACE(testing::Message() << "mode " << Mode);
    ASSERT_EQ(Gop->SetMode(Gop, Mode), EFI_SUCCESS);
    const ModeRegisters &Expected = kGopModes[Mode];
    tx410::Tx410Device &Device = Controller.Device();
    EXPECT_EQ(Device.PeekRegister(0x000078), Expected.PllControl);
    EXPECT_EQ(Device.PeekRegister(0x080008), Expected.Dc0Stride);
    EXPECT_EQ(Device.PeekRegister(0x08000C), Expected.Dc0HTotal);
    EXPECT_EQ(Device.PeekRegister(0x080010), Expected.Dc0HSync);
    EXPECT_EQ(Device.PeekRegister(0x080014), Expected.Dc0VTotal);
    EXPECT_EQ(Device.PeekRegister(0x080018), Expected.Dc0VSync);
    // Switched on: the ramp bits added, bit 11 follows the live vertical sync.
    EXPECT_EQ(Device.PeekRegister(0x080000) & ~0x800u, Expected.Dc0Control | 0x2F000000);
    EXPECT_EQ(Gop->Mode->Info->HorizontalResolution, Expected.Width);
  }
  EXPECT_EQ(Environment.Stop(Controller), EFI_SUCCESS);
}

}  // namespace
}  // namespace hwtest
