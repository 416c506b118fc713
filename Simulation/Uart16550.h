// A 16550 UART as the driver's serial port sees it: the eight registers at one I/O base,
// the divisor latch behind DLAB, a transmitter whose line-status bits tests can hold busy,
// and a capture of every byte sent.
#pragma once

#include <cstdint>
#include <string>

#include "Uefi/UefiBaseType.h"

namespace sim {

class Uart16550 {
 public:
  static constexpr UINT16 kBase = 0x3F8;
  static constexpr UINT8 kLineStatusHoldingEmpty = 0x20;
  static constexpr UINT8 kLineStatusTransmitterEmpty = 0x40;

  // Starts as firmware leaves the port before loading drivers: 115200 baud (divisor 1),
  // 8N1 (line control 0x03), FIFO on.
  Uart16550();

  // The state after a hardware reset, before anyone set the port up: line control 0,
  // divisor 0, FIFO off, modem control 0.
  void PowerOnReset();
  // Sets the line control and divisor latch directly, as earlier firmware might have.
  void Configure(UINT8 LineControl, UINT16 Divisor);

  bool Decodes(UINTN Port) const { return Port >= kBase && Port < kBase + 8u; }
  UINT8 Read(UINTN Port);
  void Write(UINTN Port, UINT8 Value);

  // The next Reads reads of line status report the transmitter busy (bits 5 and 6 clear).
  void HoldTransmitterBusy(uint32_t Reads) { BusyReads_ = Reads; }

  UINT8 LineControl() const { return LineControl_; }
  UINT16 Divisor() const { return Divisor_; }
  bool FifoEnabled() const { return FifoEnabled_; }
  UINT8 ModemControl() const { return ModemControl_; }
  uint64_t LineStatusReads() const { return LineStatusReads_; }
  // Bytes written to the transmitter while it had no room for them (more than the FIFO
  // holds, or more than one without FIFO, since line status last reported it empty).
  uint64_t TransmitOverruns() const { return Overruns_; }

  const std::string &Transmitted() const { return Transmitted_; }
  void ClearTransmitted() { Transmitted_.clear(); }

 private:
  bool DivisorLatchAccess() const { return (LineControl_ & 0x80) != 0; }

  UINT8 LineControl_ = 0;
  UINT16 Divisor_ = 0;
  bool FifoEnabled_ = false;
  UINT8 InterruptEnable_ = 0;
  UINT8 ModemControl_ = 0;
  UINT8 Scratch_ = 0;
  uint32_t BusyReads_ = 0;
  uint32_t Queued_ = 0;  // bytes handed to the transmitter and not yet gone
  uint64_t LineStatusReads_ = 0;
  uint64_t Overruns_ = 0;
  std::string Transmitted_;
};

}  // namespace sim
