// tav410 pll HZ...: the driver's synthesizer search for any clock.
#include "Cli.h"
#include "SynthesizerText.h"
#include "Tav410Host.h"

namespace tav410tool {

int PllCommand(const Invocation &Call) {
  if (Call.Args.Positional.empty()) return Call.UsageError("no clock given");
  std::vector<uint32_t> Clocks;
  // Every argument is parsed before the first search, so a bad one ends in a usage error without
  // results for the clocks before it.
  for (const std::string &Text : Call.Args.Positional) {
    uint64_t Hz = 0;
    if (!ParseUnsigned(Text, 0xFFFFFFFF, Hz)) {
      return Call.UsageError("'" + Text + "' is not a clock in Hz (a whole number from 0 to 4294967295)");
    }
    Clocks.push_back((uint32_t)Hz);
  }
  const PllRange Range = SearchableClockRange();
  int Code = kExitOk;
  for (uint32_t Hz : Clocks) {
    // The search gets the reference clock in the first field; a Multiplier still 0 afterwards
    // means that no setting was found.
    TAV410_PLL_SETTING Setting = {tav410::PLL_REFERENCE_12MHZ, 0, 0, 0, 0};
    Tav410ComputePll(Hz, &Setting);
    if (Setting.Multiplier == 0) {
      // A clock out of reach does not stop the others; Code is not set back, so one failure
      // decides the exit status.
      Code = Call.Failure("no setting for " + std::to_string(Hz) + " Hz: the synthesizer reaches " +
                          std::to_string(Range.LowestHz) + " to " + std::to_string(Range.HighestHz) + " Hz");
      continue;
    }
    const uint32_t Word = tav410::PllControlWord(Setting);
    Call.Out << Hz << " Hz -> " << DescribePllWord(Word) << ", " << DescribePllError(Word, Hz) << "\n";
  }
  return Code;
}

}  // namespace tav410tool
