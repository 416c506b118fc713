// GoogleTest fixture over sim::DriverEnvironment: every test starts with the driver freshly loaded
// into its own simulated firmware. Tests reach the environment's helpers directly
// (AddController, Start, GraphicsOutputOf, Serial, ...).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "SimDriverEnvironment.h"

namespace drivertest {

class DriverTest : public ::testing::Test, public sim::DriverEnvironment {
 protected:
  void SetUp() override { ASSERT_EQ(EntryStatus(), EFI_SUCCESS); }

  // Is Line ("line:274,Status:Device Error\n") among what the driver printed?
  bool Printed(const std::string &Line) const { return Serial().find(Line) != std::string::npos; }
};

}  // namespace drivertest
