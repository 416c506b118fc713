#include "Arguments.h"

namespace tav410tool {

std::string ParseArguments(const std::vector<std::string> &Args, const std::vector<OptionSpec> &Specs,
                           Arguments &Parsed) {
  for (size_t I = 0; I < Args.size(); I++) {
    const std::string &Arg = Args[I];
    if (Arg == "--help" || Arg == "-h") {
      Parsed.Help = true;
      continue;
    }
    // A negative number is a value for the subcommand to judge, not an option.
    if (Arg.size() < 2 || Arg[0] != '-' || (Arg[1] >= '0' && Arg[1] <= '9')) {
      Parsed.Positional.push_back(Arg);
      continue;
    }
    if (Arg.compare(0, 2, "--") != 0) {
      return "unknown option '" + Arg + "'";
    }
    const size_t Equals = Arg.find('=');
    const std::string Name = Arg.substr(2, Equals == std::string::npos ? std::string::npos : Equals - 2);
    const OptionSpec *Known = nullptr;
    for (const OptionSpec &S : Specs) {
      if (S.Name == Name) Known = &S;
    }
    if (!Known) {
      return "unknown option '--" + Name + "'";
    }
    if (Parsed.Has(Name)) {
      return "option '--" + Name + "' given twice";
    }
    if (Known->ValueName.empty()) {
      if (Equals != std::string::npos) return "option '--" + Name + "' takes no value";
      Parsed.Options[Name] = "";
    } else if (Equals != std::string::npos) {
      Parsed.Options[Name] = Arg.substr(Equals + 1);
    } else if (I + 1 < Args.size()) {
      Parsed.Options[Name] = Args[++I];
    } else {
      return "option '--" + Name + "' needs a value (" + Known->ValueName + ")";
    }
  }
  return "";
}

bool ParseUnsigned(const std::string &Text, uint64_t Max, uint64_t &Value) {
  if (Text.empty() || Text.size() > 20) return false;
  uint64_t V = 0;
  for (char C : Text) {
    if (C < '0' || C > '9') return false;
    const uint64_t Digit = (uint64_t)(C - '0');
    if (Digit > Max || V > (Max - Digit) / 10) return false;
    V = V * 10 + Digit;
  }
  Value = V;
  return true;
}

}  // namespace tav410tool
