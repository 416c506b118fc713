// One started TX410 controller with its GOP, for the mode and Blt tests.
#pragma once

#include "DriverFixture.h"

namespace drivertest {

class GopTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    Controller_ = &AddController();
    ASSERT_EQ(Start(*Controller_), EFI_SUCCESS);
    Gop_ = GraphicsOutputOf(*Controller_);
    ASSERT_NE(Gop_, nullptr);
  }

  sim::Tx410Controller &Controller() { return *Controller_; }
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop() { return Gop_; }
  TAV410_PRIVATE_DATA *Private() { return PrivateOf(Gop_); }
  UINT64 PciIoCalls() { return Controller_->PciIoModel().CallCount(); }

 private:
  sim::Tx410Controller *Controller_ = nullptr;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop_ = nullptr;
};

}  // namespace drivertest
