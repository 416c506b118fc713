// tav410 pll HZ...: the driver's synthesizer search for any clock.
#include <cstdio>

#include "Cli.h"
#include "Tav410Pll.h"

namespace tav410tool {

int PllCommand(const Invocation &Call) {
  if (Call.Args.Positional.empty()) return Call.UsageError("no clock given");
  std::vector<uint32_t> Clocks;
  for (const std::string &Text : Call.Args.Positional) {
    uint64_t Hz = 0;
    if (!ParseUnsigned(Text, 0xFFFFFFFF, Hz)) {
      return Call.UsageError("'" + Text + "' is not a clock in Hz (0 to 4294967295)");
    }
    Clocks.push_back((uint32_t)Hz);
  }
  for (uint32_t Hz : Clocks) {
    TAV410_PLL_SETTING Setting = {tav410::PLL_REFERENCE_12MHZ, 0, 0, 0, 0};
    const UINT32 Achieved = Tav410ComputePll(Hz, &Setting);
    const UINT32 Word = tav410::PllControlWord(Setting);
    char Line[200];
    if (Setting.Multiplier == 0) {
      std::snprintf(Line, sizeof(Line), "%u Hz -> no setting, word 0x%08X, 0 Hz", Hz, Word);
    } else {
      std::snprintf(Line, sizeof(Line),
                    "%u Hz -> M %u, F %u, n %u, band %u, word 0x%08X, %u Hz, error %+lld Hz", Hz,
                    Setting.Multiplier, Setting.Fraction, Setting.PostDivider, Setting.MultiplierBand, Word,
                    Achieved, (long long)Achieved - (long long)Hz);
    }
    Call.Out << Line << "\n";
  }
  return kExitOk;
}

}  // namespace tav410tool
