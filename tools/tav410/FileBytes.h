// A whole file as bytes, for every subcommand that reads a file a user names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tav410tool {

// Empty on success, else "cannot read PATH: <why>" (a directory, a missing file, a read error).
std::string ReadFileBytes(const std::string &Path, std::vector<uint8_t> &Bytes);

}  // namespace tav410tool
