// The host's processor I/O ports: the current firmware's 16550 at 0x3F8, nothing elsewhere
// (reads float high). Every access is logged on the current firmware.
#include "Library/IoLib.h"
#include "SimFirmwareState.h"

UINT8 IoRead8(UINTN Port) {
  sim::Firmware::State *S = sim::CurrentState();
  if (S == nullptr) {
    return 0xFF;
  }
  UINT8 Value = S->Uart.Decodes(Port) ? S->Uart.Read(Port) : 0xFF;
  S->PortAccesses.push_back(sim::PortAccess{false, (UINT16)Port, Value});
  return Value;
}

UINT8 IoWrite8(UINTN Port, UINT8 Value) {
  sim::Firmware::State *S = sim::CurrentState();
  if (S == nullptr) {
    return Value;
  }
  if (S->Uart.Decodes(Port)) {
    S->Uart.Write(Port, Value);
  }
  S->PortAccesses.push_back(sim::PortAccess{true, (UINT16)Port, Value});
  return Value;
}
