#include "DriverSession.h"

#include <algorithm>

#include "Tav410Host.h"

namespace tav410tool {

DriverSession::DriverSession() : Controller_(Environment_.AddController()) {}

DriverSession::~DriverSession() {
  // The environment stops the driver; what that does is not part of the session's trace.
  Controller_.StopTrace();
}

std::string DriverSession::LoadAndStart() {
  // Supported reads only the configuration header, which the trace does not record.
  Controller_.StartTrace();
  const std::string Problem = Environment_.Connect(Controller_);
  if (Problem.empty()) {
    Gop_ = Environment_.GraphicsOutputOf(Controller_);
  }
  return Problem;
}

EFI_STATUS DriverSession::SetMode(UINT32 Mode) {
  return Gop_->SetMode(Gop_, Mode);
}

std::vector<tx410::Tx410TraceRecord> DriverSession::Events(size_t From, size_t To) const {
  const std::vector<tx410::Tx410TraceRecord> &Trace = Controller_.Trace();
  To = std::min(To, Trace.size());
  From = std::min(From, To);
  return std::vector<tx410::Tx410TraceRecord>(Trace.begin() + (std::ptrdiff_t)From,
                                              Trace.begin() + (std::ptrdiff_t)To);
}

size_t EndOfBringUp(const std::vector<tx410::Tx410TraceRecord> &StartEvents) {
  bool InBringUp = false;
  for (size_t I = 0; I < StartEvents.size(); I++) {
    if (StartEvents[I].Kind != tx410::TraceKind::Phase) continue;
    const bool BringUp = StartEvents[I].Value == Tav410PhaseBringUp;
    if (InBringUp && !BringUp) return I;
    InBringUp = BringUp;
  }
  return StartEvents.size();
}

}  // namespace tav410tool
