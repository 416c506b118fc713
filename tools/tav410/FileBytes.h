// A whole file as bytes, for the subcommands that read images and ROMs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tav410tool {

// False when the file cannot be opened or read (errno says why).
bool ReadFileBytes(const std::string &Path, std::vector<uint8_t> &Bytes);

}  // namespace tav410tool
