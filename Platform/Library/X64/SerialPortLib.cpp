// The first serial port: a 16550 UART at I/O 0x3F8, run at 115200 baud, 8N1, FIFO on.
#include "Library/SerialPortLib.h"

#include "Library/IoLib.h"

namespace {

constexpr UINTN kPortBase = 0x3F8;
constexpr UINTN kTransmitHolding = kPortBase + 0;  // DLAB 0
constexpr UINTN kDivisorLow = kPortBase + 0;       // DLAB 1
constexpr UINTN kDivisorHigh = kPortBase + 1;      // DLAB 1
constexpr UINTN kFifoControl = kPortBase + 2;
constexpr UINTN kLineControl = kPortBase + 3;
constexpr UINTN kModemControl = kPortBase + 4;
constexpr UINTN kLineStatus = kPortBase + 5;

constexpr UINT8 kLineControlDivisorLatch = 0x80;
constexpr UINT8 kLineControlFormatMask = 0x3F;  // word length, stop bits, parity
constexpr UINT8 kLineControl8N1 = 0x03;
constexpr UINT8 kLineStatusHoldingEmpty = 0x20;
constexpr UINT8 kLineStatusTransmitterEmpty = 0x40;
constexpr UINT8 kFifoEnable = 0x01;
// 1.8432 MHz / 16 / 115200.
constexpr UINT16 kDivisor115200 = 1;
constexpr UINTN kTransmitFifoDepth = 16;

// The divisor latch can only be read with DLAB set: set it on top of the current line
// control, read the low then the high byte, and write the line control back unchanged.
UINT16 ReadDivisor(UINT8 LineControl) {
  IoWrite8(kLineControl, (UINT8)(LineControl | kLineControlDivisorLatch));
  UINT8 Low = IoRead8(kDivisorLow);
  UINT8 High = IoRead8(kDivisorHigh);
  IoWrite8(kLineControl, LineControl);
  return (UINT16)(Low | (High << 8));
}

// Firmware has usually set the port up already; programming it again would only drop
// characters still in flight. The divisor is read only when the format already matches.
bool IsAlreadyConfigured() {
  UINT8 LineControl = IoRead8(kLineControl);
  if ((LineControl & kLineControlFormatMask) != kLineControl8N1) {
    return false;
  }
  return ReadDivisor(LineControl) == kDivisor115200;
}

}  // namespace

EFI_STATUS SerialPortInitialize() {
  if (IsAlreadyConfigured()) {
    return EFI_SUCCESS;
  }
  // Let whatever is still being sent leave before the rate changes.
  const UINT8 Idle = kLineStatusHoldingEmpty | kLineStatusTransmitterEmpty;
  while ((IoRead8(kLineStatus) & Idle) != Idle) {
  }
  IoWrite8(kLineControl, kLineControlDivisorLatch);
  IoWrite8(kDivisorHigh, (UINT8)(kDivisor115200 >> 8));
  IoWrite8(kDivisorLow, (UINT8)kDivisor115200);
  IoWrite8(kLineControl, kLineControl8N1);
  // Clearing the FIFO control first resets both FIFOs before they are enabled again.
  IoWrite8(kFifoControl, 0);
  IoWrite8(kFifoControl, kFifoEnable);
  IoWrite8(kModemControl, 0);
  return EFI_SUCCESS;
}

UINTN SerialPortWrite(const UINT8 *Buffer, UINTN NumberOfBytes) {
  if (Buffer == NULL) {
    return 0;
  }
  UINTN Sent = 0;
  while (Sent < NumberOfBytes) {
    // An empty transmitter takes a whole FIFO's worth without overrunning.
    while ((IoRead8(kLineStatus) & kLineStatusTransmitterEmpty) == 0) {
    }
    for (UINTN Burst = 0; Burst < kTransmitFifoDepth && Sent < NumberOfBytes; Burst++) {
      IoWrite8(kTransmitHolding, Buffer[Sent++]);
    }
  }
  return Sent;
}
