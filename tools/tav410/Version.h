// tav410 --version: the driver's version text and this tool's build.
#pragma once

#include <ostream>

namespace tav410tool {

// "Tav410Dxe 1.00.01.00" and "tav410 git <revision>, <build type>, <compiler>[, sanitizers]".
void PrintVersion(std::ostream &Out);

}  // namespace tav410tool
