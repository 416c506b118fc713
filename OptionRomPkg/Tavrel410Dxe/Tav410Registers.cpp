// BAR 1 register access, the busy-wait delay, and the HDMI core's index/data port.
#include "Tav410Registers.h"

#include "Library/InstrumentationLib.h"

using namespace tav410;

namespace {

// One delay unit: a volatile count from 0 while below this.
constexpr UINT32 DELAY_UNIT_INCREMENTS = 5119;

}  // namespace

// Shared by every controller the driver runs: the HDMI core's last control value.
UINT8 mHdmiControlShadow = HDMI_CONTROL::InitialValue;

UINT32 Tav410RegRead(TAV410_PRIVATE_DATA *Private, UINT64 Offset) {
  UINT32 Value = 0;
  EFI_STATUS Status =
      Private->PciIo->Mem.Read(Private->PciIo, EfiPciIoWidthUint32, TX410_REGISTER_BAR, Offset, 1, &Value);
  ASSERT_EFI_ERROR_AT(TAV410_SOURCE_NAME, Tav410LineRegisterRead, Status);
  return Value;
}

VOID Tav410RegWrite(TAV410_PRIVATE_DATA *Private, UINT64 Offset, UINT32 Value) {
  EFI_STATUS Status =
      Private->PciIo->Mem.Write(Private->PciIo, EfiPciIoWidthUint32, TX410_REGISTER_BAR, Offset, 1, &Value);
  ASSERT_EFI_ERROR_AT(TAV410_SOURCE_NAME, Tav410LineRegisterWrite, Status);
}

// Uncalibrated: a unit lasts as long as the processor takes for the count. Both counters
// are volatile so the loop survives optimisation.
VOID Tav410Delay(UINT8 Count) {
  volatile UINT8 Remaining = InstrumentDelayUnits(Count);
  while (Remaining != 0) {
    for (volatile UINT32 Counter = 0; Counter < DELAY_UNIT_INCREMENTS; Counter = Counter + 1) {
    }
    Remaining = Remaining - 1;
  }
}

// Raise the write strobe with index and data, then drop it with both unchanged.
VOID Tav410HdmiWrite(TAV410_PRIVATE_DATA *Private, UINT8 Index, UINT8 Value) {
  const UINT32 Word = HDMI_PORT::Data::Put(Value) | HDMI_PORT::Index::Put(Index);
  Tav410RegWrite(Private, HDMI_PORT::Offset, HDMI_PORT::WriteStrobe::Put(1) | Word);
  Tav410Delay(1);
  Tav410RegWrite(Private, HDMI_PORT::Offset, Word);
  Tav410Delay(1);
}

// A read cycle leaves the register's contents in the port's data byte.
UINT8 Tav410HdmiRead(TAV410_PRIVATE_DATA *Private, UINT8 Index) {
  Tav410RegWrite(Private, HDMI_PORT::Offset, HDMI_PORT::ReadStrobe::Put(1) | HDMI_PORT::Index::Put(Index));
  Tav410Delay(1);
  Tav410RegWrite(Private, HDMI_PORT::Offset, HDMI_PORT::Index::Put(Index));
  Tav410Delay(1);
  return (UINT8)HDMI_PORT::Data::Get(Tav410RegRead(Private, HDMI_PORT::Offset));
}

// A write that the core takes over with a strobe of the control register; used only while
// the control value is 0x21, so the register ends where the shadow says.
VOID Tav410HdmiWriteLatched(TAV410_PRIVATE_DATA *Private, UINT8 Index, UINT8 Value) {
  Tav410HdmiWrite(Private, Index, Value);
  Tav410RegWrite(Private, HDMI_CONTROL::Offset, HDMI_CONTROL::Mode21 | HDMI_CONTROL::StrobePair::Mask);
  Tav410Delay(1);
  Tav410RegWrite(Private, HDMI_CONTROL::Offset, HDMI_CONTROL::Mode21);
  Tav410Delay(1);
}

VOID Tav410HdmiSetControl(TAV410_PRIVATE_DATA *Private, UINT8 Value) {
  mHdmiControlShadow = Value;
  if (Value != HDMI_CONTROL::InitialValue) {
    Tav410RegWrite(Private, HDMI_CONTROL::Offset,
                   HDMI_CONTROL::Value::Put(Value) | HDMI_CONTROL::StrobePair::Mask);
    Tav410Delay(8);
  }
  Tav410RegWrite(Private, HDMI_CONTROL::Offset, HDMI_CONTROL::Value::Put(Value));
  Tav410Delay(10);
}
