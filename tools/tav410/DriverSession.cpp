#include "DriverSession.h"

#include <cstdio>

#include "Library/UefiDriverEntryPoint.h"
#include "Protocol/DriverBinding.h"
#include "Tav410ModeSet.h"
#include "Tav410Registers.h"

namespace tav410tool {

namespace {

std::string StatusText(EFI_STATUS Status) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "status 0x%llX", (unsigned long long)Status);
  return Text;
}

}  // namespace

DriverSession::DriverSession()
    : Firmware_(std::make_unique<sim::Firmware>()), Controller_(std::make_unique<sim::Tx410Controller>()) {
  // A freshly loaded image starts with its globals at their initial values; the host build
  // has one copy of them for every session in the process.
  mHdmiControlShadow = 0x11;
}

DriverSession::~DriverSession() {
  Controller_->StopTrace();
  if (Gop_ != nullptr) {
    auto *Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(
        Firmware_->InterfaceOn(Image_, gEfiDriverBindingProtocolGuid));
    if (Binding != nullptr) {
      Binding->Stop(Binding, Controller_->Handle(), 0, nullptr);
    }
  }
  Controller_.reset();
  Firmware_.reset();
}

std::string DriverSession::LoadAndStart() {
  Image_ = Firmware_->CreateImageHandle();
  EFI_STATUS Status = _ModuleEntryPoint(Image_, Firmware_->SystemTable());
  if (EFI_ERROR(Status)) return "the image entry point failed (" + StatusText(Status) + ")";
  auto *Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(
      Firmware_->InterfaceOn(Image_, gEfiDriverBindingProtocolGuid));
  if (Binding == nullptr) return "the image installed no driver binding";
  Status = Binding->Supported(Binding, Controller_->Handle(), nullptr);
  if (EFI_ERROR(Status)) return "Supported refused the simulated TX410 (" + StatusText(Status) + ")";
  Controller_->StartTrace();
  Status = Binding->Start(Binding, Controller_->Handle(), nullptr);
  if (EFI_ERROR(Status)) return "Start failed on the simulated TX410 (" + StatusText(Status) + ")";
  Gop_ = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(
      Firmware_->InterfaceOn(Controller_->Handle(), gEfiGraphicsOutputProtocolGuid));
  if (Gop_ == nullptr) return "Start published no graphics output protocol";
  return "";
}

EFI_STATUS DriverSession::SetMode(UINT32 Mode) {
  return Gop_->SetMode(Gop_, Mode);
}

std::vector<tx410::Tx410TraceRecord> DriverSession::Events(size_t From, size_t To) const {
  const std::vector<tx410::Tx410TraceRecord> &Trace = Controller_->Trace();
  To = std::min(To, Trace.size());
  From = std::min(From, To);
  return std::vector<tx410::Tx410TraceRecord>(Trace.begin() + (std::ptrdiff_t)From,
                                              Trace.begin() + (std::ptrdiff_t)To);
}

namespace {

UINT32 PeekRegister(const void *Context, UINT64 Offset) {
  return static_cast<const tx410::Tx410Device *>(Context)->PeekRegister(Offset);
}
UINT8 PeekHdmi(const void *Context, UINT8 Index) {
  return static_cast<const tx410::Tx410Device *>(Context)->PeekHdmi(Index);
}

}  // namespace

tx410::ScanoutSource DriverSession::ScanoutSource() const {
  const tx410::Tx410Device &D = Controller_->Device();
  return {&D, PeekRegister, PeekHdmi, D.FrameBuffer(), D.FrameBufferSize()};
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
