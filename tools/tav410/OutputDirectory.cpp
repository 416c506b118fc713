/*
 * Checks an output directory in steps, from creating it to writing a file in it, and turns the
 * first failure into a message.
 */
#include "OutputDirectory.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tav410tool {

std::string PrepareOutputDirectory(const std::string &Dir) {
  const std::string Prefix = "cannot write to output directory '" + Dir + "': ";
  if (Dir.empty()) return Prefix + "no directory given";
  std::error_code Error;
  std::filesystem::create_directories(Dir, Error);
  if (Error == std::errc::filename_too_long) {
    // PATH_MAX counts the terminating null byte, so the longest usable path is one byte shorter.
    return Prefix + Error.message() + " (a path has at most " + std::to_string(PATH_MAX - 1) +
           " bytes, and each name in it at most " + std::to_string(NAME_MAX) + ")";
  }
  if (Error) return Prefix + Error.message();
  if (!std::filesystem::is_directory(Dir, Error)) return Prefix + "not a directory";
  // Opening with "w" and then removing means a file of this name does not outlive the check.
  const std::string Probe = Dir + "/.tav410-write-test";
  FILE *F = std::fopen(Probe.c_str(), "w");
  if (F == nullptr) return Prefix + std::strerror(errno);
  std::fclose(F);
  std::remove(Probe.c_str());
  return "";
}

}  // namespace tav410tool
