// A whole file as bytes, for every subcommand that reads or writes a file a user names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tav410tool {

// Empty on success, else "cannot read PATH: <why>" (a directory, a missing file, a read error).
std::string ReadFileBytes(const std::string &Path, std::vector<uint8_t> &Bytes);

// Replaces the file at Path with Size bytes from Data. Empty on success, else "cannot write
// PATH: <why>" (a directory, a folder that is missing or read-only, a full disk).
std::string WriteFileBytes(const std::string &Path, const void *Data, size_t Size);

}  // namespace tav410tool
