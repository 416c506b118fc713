#include "TracedModeSets.h"

#include "HarnessConsole.h"
#include "Library/UefiBootServicesTableLib.h"
#include "OurDriver.h"
#include "Protocol/GraphicsOutput.h"

namespace {

// The modes after Start's own mode 0, as `tav410 trace --compare` sets them.
constexpr UINT32 kModes[] = {1, 2, 3, 0};
constexpr UINT32 kModeCount = sizeof(kModes) / sizeof(kModes[0]);
// How long the host may take to switch its trace and press the key.
constexpr UINT64 kKeyWaitSeconds = 300;

}  // namespace

void RunTracedModeSets(EFI_HANDLE Controller) {
  EFI_DRIVER_BINDING_PROTOCOL *Binding = OurDriverBinding();
  if (!ReportCheck(Binding != NULL, "the driver is loaded: its driver binding found by name")) {
    return;
  }
  // The host's trace begins at a chip in its reset state, as the simulation's does.
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = NULL;
  const bool Untouched =
      EFI_ERROR(gBS->HandleProtocol(Controller, &gEfiGraphicsOutputProtocolGuid, (VOID **)&Gop));
  if (!ReportCheck(Untouched, "no driver has started on the TX410 yet")) {
    return;
  }
  const EFI_STATUS Supported = Binding->Supported(Binding, Controller, NULL);
  if (!ReportCheck(!EFI_ERROR(Supported), "Supported on the TX410 PCI function, %r", Supported)) {
    return;
  }
  ConsolePrint("TAV410-PROBE: AWAIT trace on\n");
  if (!ReportCheck(WaitForKey(kKeyWaitSeconds), "the host's key before Start")) {
    return;
  }
  // Until the next key only the driver touches the chip: it is started by its own binding, not
  // through ConnectController, which would bind the firmware's graphics console too, and that
  // sets a mode of its choosing.
  const EFI_STATUS Started = Binding->Start(Binding, Controller, NULL);
  EFI_STATUS Set[kModeCount];
  UINT32 ModeAfter[kModeCount];
  for (UINT32 I = 0; I < kModeCount; I++) {
    Set[I] = EFI_NOT_STARTED;
    ModeAfter[I] = 0xFFFFFFFF;
  }
  Gop = NULL;
  if (!EFI_ERROR(Started) &&
      !EFI_ERROR(gBS->HandleProtocol(Controller, &gEfiGraphicsOutputProtocolGuid, (VOID **)&Gop))) {
    for (UINT32 I = 0; I < kModeCount; I++) {
      Set[I] = Gop->SetMode(Gop, kModes[I]);
      ModeAfter[I] = Gop->Mode->Mode;
    }
  }
  ConsolePrint("TAV410-PROBE: AWAIT trace off\n");
  const bool Key = WaitForKey(kKeyWaitSeconds);
  ReportCheck(!EFI_ERROR(Started) && Gop != NULL, "traced Start on the TX410 PCI function, %r, GOP %a",
              Started, Gop != NULL ? "installed" : "missing");
  for (UINT32 I = 0; I < kModeCount; I++) {
    ReportCheck(!EFI_ERROR(Set[I]) && ModeAfter[I] == kModes[I], "traced SetMode %d, %r", kModes[I], Set[I]);
  }
  ReportCheck(Key, "the host's key after the last mode set");
}
