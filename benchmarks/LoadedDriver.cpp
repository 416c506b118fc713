/*
 * Connects the driver to one controller through the simulation's environment and keeps its GOP for
 * the benchmarks; a failed connection or mode set aborts the process.
 */
#include "LoadedDriver.h"

#include <cstdio>
#include <cstdlib>

namespace bench {

LoadedDriver::LoadedDriver() : Controller_(Environment_.AddController()) {
  const std::string Problem = Environment_.Connect(Controller_);
  if (!Problem.empty()) {
    std::fprintf(stderr, "benchmark set-up: %s\n", Problem.c_str());
    std::abort();
  }
  Gop_ = Environment_.GraphicsOutputOf(Controller_);
  // Drops the calls logged during set-up, so that a benchmark starts with an empty log.
  TrimCallLog();
}

void LoadedDriver::SetMode(UINT32 Mode) {
  EFI_STATUS Status = Gop_->SetMode(Gop_, Mode);
  if (EFI_ERROR(Status)) {
    std::fprintf(stderr, "benchmark: SetMode(%u) failed (status 0x%llx)\n", Mode, (unsigned long long)Status);
    std::abort();
  }
}

void LoadedDriver::TrimCallLog() {
  Firmware().ClearBootServiceCallLog();
}

}  // namespace bench
