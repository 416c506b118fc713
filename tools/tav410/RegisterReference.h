// The register reference (docs/registers.md): every BAR 1 register and HDMI core register of
// the chip's map with its place and fields, and what the driver writes into it, phase by
// phase, in the bring-up and in each GOP mode's mode set, as its traces in the simulation show.
#pragma once

#include <ostream>
#include <string>

namespace tav410tool {

// Writes the reference as Markdown. Empty on success, else what failed.
std::string WriteRegisterReference(std::ostream &Out);

}  // namespace tav410tool
