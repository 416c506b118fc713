// Runs the tav410 command in-process and keeps what it printed.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Cli.h"

namespace tooltest {

struct ToolResult {
  int ExitCode;
  std::string Out;
  std::string Err;
};

inline ToolResult RunTool(const std::vector<std::string> &Args) {
  std::ostringstream Out, Err;
  const int Code = tav410tool::RunTav410(Args, Out, Err, /*Interactive=*/false);
  return {Code, Out.str(), Err.str()};
}

inline std::vector<std::string> SplitLines(const std::string &Text) {
  std::vector<std::string> Lines;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
  return Lines;
}

// A fresh, empty directory for one test's output; per process, since ctest runs the cases of
// one suite side by side.
inline std::string FreshDirectory(const std::string &Name) {
  const std::filesystem::path Dir =
      std::filesystem::path(::testing::TempDir()) / ("tav410-" + std::to_string(getpid()) + "-" + Name);
  std::filesystem::remove_all(Dir);
  return Dir.string();
}

}  // namespace tooltest
