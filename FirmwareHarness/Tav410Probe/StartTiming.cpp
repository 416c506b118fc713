#include "StartTiming.h"

#include "ChipChecks.h"
#include "HarnessConsole.h"
#include "Library/UefiBootServicesTableLib.h"
#include "OurDriver.h"
#include "Protocol/GraphicsOutput.h"

namespace {

constexpr UINT32 kEventNotifySignal = 0x00000200;  // EVT_NOTIFY_SIGNAL

EFI_HANDLE mTimedController;
EFI_DRIVER_BINDING_START mOriginalStart;
UINT64 mStartCalled, mStartReturned, mGopInstalled;

// Stands in for the driver's Start in its binding record while the firmware connects.
EFI_STATUS EFIAPI TimedStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                             EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  const bool Timed = Controller == mTimedController && mStartCalled == 0;
  if (Timed) {
    mStartCalled = ReadTimeStamp();
  }
  const EFI_STATUS Status = mOriginalStart(This, Controller, RemainingDevicePath);
  if (Timed) {
    mStartReturned = ReadTimeStamp();
  }
  return Status;
}

// Runs when the protocol database signals a new GOP, right after the installation returns.
VOID EFIAPI GopInstalled(EFI_EVENT, VOID *) {
  if (mStartCalled != 0 && mGopInstalled == 0 && mStartReturned == 0) {
    mGopInstalled = ReadTimeStamp();
  }
}

UINT64 Microseconds(UINT64 Ticks) {
  const UINT64 PerSecond = TimeStampsPerSecond();
  return PerSecond == 0 ? 0 : Ticks * 1000000 / PerSecond;
}

}  // namespace

void MeasureStart(EFI_HANDLE Controller) {
  // The driver that runs the card is the one timed and connected again: beside a second copy
  // of the driver (an older image loaded from disk, for a bench of the two side by side) the
  // firmware's own choice would always fall on the card's ROM.
  EFI_DRIVER_BINDING_PROTOCOL *Binding = DriverBindingRunning(Controller);
  EFI_EVENT Event = NULL;
  VOID *Registration = NULL;
  TimeStampsPerSecond();  // calibrated before, not during, the timed connect
  if (Binding == NULL ||
      EFI_ERROR(gBS->CreateEvent(kEventNotifySignal, TPL_CALLBACK, GopInstalled, NULL, &Event)) ||
      EFI_ERROR(gBS->RegisterProtocolNotify(&gEfiGraphicsOutputProtocolGuid, Event, &Registration))) {
    ReportCheck(false, "Start timed: no driver binding or no protocol notification");
    return;
  }
  gBS->DisconnectController(Controller, NULL, NULL);
  mTimedController = Controller;
  mStartCalled = mStartReturned = mGopInstalled = 0;
  mOriginalStart = Binding->Start;
  Binding->Start = TimedStart;
  const UINT64 Connect = ReadTimeStamp();
  EFI_HANDLE Drivers[] = {Binding->DriverBindingHandle, NULL};
  const EFI_STATUS Status = gBS->ConnectController(Controller, Drivers, NULL, FALSE);
  const UINT64 Connected = ReadTimeStamp();
  Binding->Start = mOriginalStart;
  gBS->CloseEvent(Event);
  VOID *Gop = NULL;
  const bool Ok = !EFI_ERROR(Status) && mStartCalled != 0 && mGopInstalled != 0 &&
                  !EFI_ERROR(gBS->HandleProtocol(Controller, &gEfiGraphicsOutputProtocolGuid, &Gop));
  ReportCheck(Ok, "Start timed, %r", Status);
  if (Ok) {
    ConsolePrint(
        "TAV410-PROBE: PERF Start: GOP installed %ld us after the firmware called Start; Start returned "
        "at %ld us; ConnectController with the graphics console took %ld us\n",
        Microseconds(mGopInstalled - mStartCalled), Microseconds(mStartReturned - mStartCalled),
        Microseconds(Connected - Connect));
  }
}
