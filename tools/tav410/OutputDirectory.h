// Making sure an output directory exists and can be written before any work is done.
#pragma once

#include <string>

namespace tav410tool {

// Creates Dir (and its parents) if needed and proves it writable by creating and removing a
// file in it. Empty on success, else a message naming the directory and the reason.
std::string PrepareOutputDirectory(const std::string &Dir);

}  // namespace tav410tool
