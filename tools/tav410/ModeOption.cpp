/*
 * Lists the driver's video modes as text and parses a mode option, taking the limit from the same
 * mode count so that the message and the check agree.
 */
#include "ModeOption.h"

#include "Tav410Host.h"

namespace tav410tool {

std::string ModeChoices() {
  std::string Text;
  for (uint32_t Mode = 0; Mode < TAV410_MODE_COUNT; Mode++) {
    // The last separator differs: three modes would give "0, 1 or 2".
    if (Mode != 0) Text += Mode + 1 == TAV410_MODE_COUNT ? " or " : ", ";
    Text += std::to_string(Mode);
  }
  return Text;
}

std::string ModeRange() {
  std::string Text = "0-" + std::to_string(TAV410_MODE_COUNT - 1) + " (";
  for (uint32_t Mode = 0; Mode < TAV410_MODE_COUNT; Mode++) {
    const TAV410_VIDEO_MODE &Row = mTav410VideoModes[Mode];
    Text += (Mode != 0 ? ", " : "") + std::to_string(Row.HorizontalResolution) + " x " +
            std::to_string(Row.VerticalResolution);
  }
  return Text + ")";
}

std::string ParseModeOption(const Arguments &Args, const char *Option, uint32_t Default, uint32_t &Mode) {
  // An absent option yields Default, which is not range-checked. On a parse failure Mode keeps its
  // old value.
  uint64_t Value = Default;
  if (Args.Has(Option) && !ParseUnsigned(Args.Value(Option), TAV410_MODE_COUNT - 1, Value)) {
    return std::string("--") + Option + " must be " + ModeChoices() + ", not '" + Args.Value(Option) + "'";
  }
  Mode = (uint32_t)Value;
  return "";
}

}  // namespace tav410tool
