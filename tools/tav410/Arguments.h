// Command-line parsing for the tav410 subcommands: long options with or without "=",
// positional arguments, and --help everywhere.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tav410tool {

struct OptionSpec {
  std::string Name;       // without the leading "--"
  std::string ValueName;  // empty for a flag
};

struct Arguments {
  std::map<std::string, std::string> Options;  // flags map to ""
  std::vector<std::string> Positional;
  bool Help = false;

  bool Has(const std::string &Name) const { return Options.count(Name) != 0; }
  std::string Value(const std::string &Name, const std::string &Default = "") const {
    auto It = Options.find(Name);
    return It == Options.end() ? Default : It->second;
  }
};

// Arguments that start with "-" and a digit (negative numbers) are positional. Empty on
// success, else what was wrong ("unknown option '--x'").
std::string ParseArguments(const std::vector<std::string> &Args, const std::vector<OptionSpec> &Specs,
                           Arguments &Parsed);

// A decimal number from 0 to Max, digits only.
bool ParseUnsigned(const std::string &Text, uint64_t Max, uint64_t &Value);

}  // namespace tav410tool
