// The tav410 command: subcommands, their help, and the conventions they share. Exit codes:
// 0 done, 1 the work failed (the message says why), 2 the command line was wrong.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "Arguments.h"

namespace tav410tool {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct Subcommand;

// One run of one subcommand.
struct Invocation {
  const Subcommand &Command;
  Arguments Args;
  std::istream &In;  // what "-" reads
  std::ostream &Out;
  std::ostream &Err;
  bool Interactive;  // stderr is a terminal: show progress

  // "tav410 <name>: <Problem>" and the usage line on stderr; returns kExitUsage.
  int UsageError(const std::string &Problem) const;
  // "tav410 <name>: <Problem>" on stderr; returns kExitFailure.
  int Failure(const std::string &Problem) const;
};

struct Subcommand {
  const char *Name;
  const char *Usage;    // after "tav410 "
  const char *Summary;  // one line for the overview
  const char *Help;     // the rest of --help
  std::vector<OptionSpec> Options;
  int (*Handler)(const Invocation &Call);
};

const std::vector<Subcommand> &Subcommands();

// Args excludes the program name. Interactive: whether progress may be drawn on Err.
int RunTav410(const std::vector<std::string> &Args, std::istream &In, std::ostream &Out, std::ostream &Err,
              bool Interactive);

// The subcommands, in Commands*.cpp.
int RunCommand(const Invocation &Call);
int TraceCommand(const Invocation &Call);
int PllCommand(const Invocation &Call);
int TimingsCommand(const Invocation &Call);
int RomCommand(const Invocation &Call);
int QemuCommand(const Invocation &Call);
int ExplainCommand(const Invocation &Call);
int RegistersCommand(const Invocation &Call);

}  // namespace tav410tool
