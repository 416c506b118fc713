// The GOP modes as the command line offers them, from the driver's mode table.
#pragma once

#include <cstdint>
#include <string>

#include "Arguments.h"

namespace tav410tool {

// The mode numbers as a choice: "0, 1, 2 or 3".
std::string ModeChoices();
// The mode numbers as a range with their resolutions, for help texts:
// "0-3 (640 x 480, 800 x 600, 1024 x 768, 1280 x 1024)".
std::string ModeRange();

// Mode from --Option, or Default when the option is absent. Empty on success, else the usage
// error of a value that is not a mode number ("--mode must be 0, 1, 2 or 3, not '4'").
std::string ParseModeOption(const Arguments &Args, const char *Option, uint32_t Default, uint32_t &Mode);

}  // namespace tav410tool
