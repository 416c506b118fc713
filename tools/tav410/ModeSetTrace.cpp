/*
 * Runs a fresh driver session for each call and splits its recorded accesses into bring-up and
 * mode set.
 */
#include "ModeSetTrace.h"

#include "DriverSession.h"

namespace tav410tool {

std::string TraceModeSet(uint32_t Mode, ModeSetTrace &Trace) {
  DriverSession Session;
  const std::string Problem = Session.LoadAndStart();
  if (!Problem.empty()) return Problem;
  // Taken before SetMode, so Start's own mode set stays out of a later mode's range.
  const size_t StartEnd = Session.Mark();
  Trace.BringUpEnd = EndOfBringUp(Session.Events());
  Trace.ModeSetBegin = Trace.BringUpEnd;
  if (Mode != 0) {
    Trace.ModeSetBegin = StartEnd;
    if (EFI_ERROR(Session.SetMode(Mode))) return "SetMode(" + std::to_string(Mode) + ") failed";
  }
  Trace.Events = Session.Events();
  return "";
}

}  // namespace tav410tool
