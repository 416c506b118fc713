/*
 * Models the port through two register switches, Read and Write, keyed on the offset from kBase;
 * bit 7 of line control turns offsets 0 and 1 into the divisor's halves. A data byte raises
 * Queued_ and joins the capture, and a line-status read that reports ready empties the queue, so
 * overruns are counted between two such reads.
 */
#include "Uart16550.h"

namespace sim {

namespace {
constexpr UINTN kData = 0;             // transmit holding / receive buffer, or divisor low with DLAB
constexpr UINTN kInterruptEnable = 1;  // or divisor high with DLAB
constexpr UINTN kFifoControl = 2;      // write: FIFO control; read: interrupt identification
constexpr UINTN kLineControl = 3;
constexpr UINTN kModemControl = 4;
constexpr UINTN kLineStatus = 5;
constexpr UINTN kModemStatus = 6;
constexpr UINTN kScratch = 7;
constexpr uint32_t kFifoDepth = 16;
}  // namespace

Uart16550::Uart16550() {
  Configure(0x03, 1);
  // Configure leaves the FIFO flag alone, so it is set here.
  FifoEnabled_ = true;
}

// Scratch, pending busy reads, the counters and the captured text keep their values.
void Uart16550::PowerOnReset() {
  LineControl_ = 0;
  Divisor_ = 0;
  FifoEnabled_ = false;
  InterruptEnable_ = 0;
  ModemControl_ = 0;
  Queued_ = 0;
}

void Uart16550::Configure(UINT8 LineControl, UINT16 Divisor) {
  LineControl_ = LineControl;
  Divisor_ = Divisor;
}

UINT8 Uart16550::Read(UINTN Port) {
  switch (Port - kBase) {
    case kData:
      // Nothing is ever received.
      return DivisorLatchAccess() ? (UINT8)Divisor_ : 0;
    case kInterruptEnable:
      return DivisorLatchAccess() ? (UINT8)(Divisor_ >> 8) : InterruptEnable_;
    case kFifoControl:
      return (UINT8)((FifoEnabled_ ? 0xC0 : 0x00) | 0x01);  // no interrupt pending
    case kLineControl:
      return LineControl_;
    case kModemControl:
      return ModemControl_;
    case kLineStatus:
      LineStatusReads_++;
      // After HoldTransmitterBusy(2), two reads return 0 and leave Queued_ as it is; the third
      // returns 0x60 and clears it.
      if (BusyReads_ > 0) {
        BusyReads_--;
        return 0;
      }
      // The transmitter drains between two looks at it.
      Queued_ = 0;
      return kLineStatusHoldingEmpty | kLineStatusTransmitterEmpty;
    case kModemStatus:
      return 0xB0;  // carrier, data set ready and clear to send
    case kScratch:
      return Scratch_;
  }
  return 0xFF;
}

void Uart16550::Write(UINTN Port, UINT8 Value) {
  switch (Port - kBase) {
    case kData:
      if (DivisorLatchAccess()) {
        Divisor_ = (UINT16)((Divisor_ & 0xFF00) | Value);
        return;
      }
      // With the FIFO on, the 17th byte since the last ready status counts as an overrun, without
      // it the 2nd; the byte is captured all the same.
      if (Queued_ >= (FifoEnabled_ ? kFifoDepth : 1)) {
        Overruns_++;
      }
      Queued_++;
      Transmitted_.push_back((char)Value);
      return;
    case kInterruptEnable:
      if (DivisorLatchAccess()) {
        Divisor_ = (UINT16)((Divisor_ & 0x00FF) | (Value << 8));
      } else {
        InterruptEnable_ = Value;
      }
      return;
    case kFifoControl:
      FifoEnabled_ = (Value & 0x01) != 0;
      return;
    case kLineControl:
      LineControl_ = Value;
      return;
    case kModemControl:
      ModemControl_ = Value;
      return;
    case kScratch:
      Scratch_ = Value;
      return;
  }
}

}  // namespace sim
