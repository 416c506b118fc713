#include "LoadedDriver.h"

#include <cstdio>
#include <cstdlib>

#include "Library/UefiDriverEntryPoint.h"

namespace bench {

namespace {

[[noreturn]] void Fail(const char *What, EFI_STATUS Status) {
  std::fprintf(stderr, "benchmark set-up: %s failed (status 0x%llx)\n", What, (unsigned long long)Status);
  std::abort();
}

}  // namespace

LoadedDriver::LoadedDriver() {
  Image_ = Firmware_.CreateImageHandle();
  EFI_STATUS Status = _ModuleEntryPoint(Image_, Firmware_.SystemTable());
  if (EFI_ERROR(Status)) {
    Fail("the driver's entry point", Status);
  }
  Binding_ = static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(
      Firmware_.InterfaceOn(Image_, gEfiDriverBindingProtocolGuid));
  if (Binding_ == nullptr) {
    Fail("finding the driver binding", EFI_NOT_FOUND);
  }
  Status = Binding_->Supported(Binding_, Controller_.Handle(), nullptr);
  if (EFI_ERROR(Status)) {
    Fail("Supported", Status);
  }
  Status = Binding_->Start(Binding_, Controller_.Handle(), nullptr);
  if (EFI_ERROR(Status)) {
    Fail("Start", Status);
  }
  Gop_ = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(
      Firmware_.InterfaceOn(Controller_.Handle(), gEfiGraphicsOutputProtocolGuid));
  if (Gop_ == nullptr) {
    Fail("finding GOP on the controller", EFI_NOT_FOUND);
  }
  TrimCallLog();
}

LoadedDriver::~LoadedDriver() {
  EFI_STATUS Status = Binding_->Stop(Binding_, Controller_.Handle(), 0, nullptr);
  if (EFI_ERROR(Status)) {
    std::fprintf(stderr, "benchmark tear-down: Stop failed (status 0x%llx)\n", (unsigned long long)Status);
  }
}

void LoadedDriver::SetMode(UINT32 Mode) {
  EFI_STATUS Status = Gop_->SetMode(Gop_, Mode);
  if (EFI_ERROR(Status)) {
    Fail("SetMode", Status);
  }
}

void LoadedDriver::TrimCallLog() {
  Firmware_.ClearBootServiceCallLog();
}

}  // namespace bench
