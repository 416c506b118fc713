// Runs the tav410 command in-process and keeps what it printed.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <regex>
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

// Input is what the command reads from its standard input.
inline ToolResult RunTool(const std::vector<std::string> &Args, const std::string &Input = "") {
  std::istringstream In(Input);
  std::ostringstream Out, Err;
  const int Code = tav410tool::RunTav410(Args, In, Out, Err, /*Interactive=*/false);
  return {Code, Out.str(), Err.str()};
}

inline std::vector<std::string> SplitLines(const std::string &Text) {
  std::vector<std::string> Lines;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) Lines.push_back(Line);
  return Lines;
}

// A line of a trace listing in its columns: "    124-125  0x0800C0  HDMI[0x31 HTOTAL_LOW] <= 0x20".
// Accesses 0 and Offset "" for a line without accesses (a delay), and for a header ("# ...").
struct ListedLine {
  uint64_t FirstAccess = 0;
  uint64_t LastAccess = 0;
  std::string Offset;
  std::string Text;
};

inline ListedLine ParseListed(const std::string &Line) {
  static const std::regex Columns(R"(^ *(([0-9]+)(-([0-9]+))?)? +(0x[0-9A-F]+)? +(\S.*)$)");
  std::smatch M;
  if (Line.empty() || Line[0] == '#' || !std::regex_match(Line, M, Columns)) return {0, 0, "", Line};
  ListedLine Listed;
  if (M[2].matched) {
    Listed.FirstAccess = std::stoull(M[2]);
    Listed.LastAccess = M[4].matched ? std::stoull(M[4]) : Listed.FirstAccess;
  }
  Listed.Offset = M[5];
  Listed.Text = M[6];
  return Listed;
}

// The annotations of a listing, headers as they stand.
inline std::vector<std::string> Annotations(const std::vector<std::string> &Lines) {
  std::vector<std::string> Out;
  for (const std::string &Line : Lines) Out.push_back(ParseListed(Line).Text);
  return Out;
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
