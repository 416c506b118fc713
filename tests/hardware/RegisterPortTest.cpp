// BAR 1 access, the HDMI core's index/data port and control register, and the delay.
#include "HardwareFixture.h"
#include "Tav410DiagnosticTable.h"

namespace hwtest {
namespace {

using RegisterPort = HardwareTest;

// Each case lists the exact register trace. A write puts the value in bits 8 to 15 and the index
// in bits 0 to 7, first with bit 16 set, then without it: 0x22 to 0x17 gives 0x00012217, then
// 0x00002217. A read does the same with bit 17 and takes its result from bits 8 to 15 of the word
// read back.
TEST_F(RegisterPort, HdmiPortWordSequences) {
  Device().PokeHdmi(0x45, 0x1F);
  struct PortCase {
    const char *Name;
    void (*Run)(TAV410_PRIVATE_DATA *);
    std::vector<Access> Expected;
    UINT8 ShadowAfter;
  } Cases[] = {
      {"write 0x17 = 0x22",
       [](TAV410_PRIVATE_DATA *P) { Tav410HdmiWrite(P, 0x17, 0x22); },
       {{W, 0x0800C0, 0x00012217}, Delay(1), {W, 0x0800C0, 0x00002217}, Delay(1)},
       0x11},
      {"read 0x45",
       [](TAV410_PRIVATE_DATA *P) { EXPECT_EQ(Tav410HdmiRead(P, 0x45), 0x1F); },
       {{W, 0x0800C0, 0x00020045}, Delay(1), {W, 0x0800C0, 0x00000045}, Delay(1), {R, 0x0800C0, 0x00001F45}},
       0x11},
      {"latched write 0x56 = 0x0E",
       [](TAV410_PRIVATE_DATA *P) { Tav410HdmiWriteLatched(P, 0x56, 0x0E); },
       {{W, 0x0800C0, 0x00010E56},
        Delay(1),
        {W, 0x0800C0, 0x00000E56},
        Delay(1),
        {W, 0x0800C4, 0x2D},
        Delay(1),
        {W, 0x0800C4, 0x21},
        Delay(1)},
       0x11},
      {"control 0x21",
       [](TAV410_PRIVATE_DATA *P) { Tav410HdmiSetControl(P, 0x21); },
       {{W, 0x0800C4, 0x2D}, Delay(8), {W, 0x0800C4, 0x21}, Delay(10)},
       0x21},
      {"control 0x11, no strobe pair",
       [](TAV410_PRIVATE_DATA *P) { Tav410HdmiSetControl(P, 0x11); },
       {{W, 0x0800C4, 0x11}, Delay(10)},
       0x11},
  };
  // The cases share one device and one shadow, so their order matters. The latched write ends with
  // 0x21 in the control register yet must leave the shadow at 0x11; only the control cases may
  // change it, and the last one brings it back to 0x11.
  for (const PortCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ClearTrace();
    Case.Run(Private());
    EXPECT_EQ(RegisterTrace(), Case.Expected);
    EXPECT_EQ(mHdmiControlShadow, Case.ShadowAfter);
  }
}

// Peeking at the device as well as reading through the port shows that the write really arrived,
// which a matching error in both port directions could otherwise hide.
TEST_F(RegisterPort, WrittenHdmiRegisterReadsBack) {
  Tav410HdmiWrite(Private(), 0xA7, 0x5C);
  EXPECT_EQ(Device().PeekHdmi(0xA7), 0x5C);
  EXPECT_EQ(Tav410HdmiRead(Private(), 0xA7), 0x5C);
}

TEST_F(RegisterPort, RegisterAccessIsOneAlignedDwordInBarOne) {
  Tav410RegWrite(Private(), 0x080008, 0x0A000A00);
  EXPECT_EQ(Tav410RegRead(Private(), 0x080008), 0x0A000A00u);
  // One record for the write and one for the read: neither call may add an access of its own.
  ASSERT_EQ(Records().size(), 2u);
  for (const tx410::Tx410TraceRecord &Record : Records()) {
    EXPECT_EQ(Record.Bar, 1);
    EXPECT_EQ(Record.Width, EfiPciIoWidthUint32);
    EXPECT_EQ(Record.Count, 1u);
  }
}

TEST_F(RegisterPort, DelayCountsUnits) {
  for (UINT8 Units : {0, 1, 8, 10}) {
    // The simulator's count keeps running, so only the difference belongs to this call. Zero units
    // must add nothing.
    const uint64_t Before = sim::DelayUnitsSpent();
    Tav410Delay(Units);
    EXPECT_EQ(sim::DelayUnitsSpent() - Before, Units);
  }
}

// A refused access halts in the assertion with the fixed source line; the caller never
// gets control back.
TEST_F(RegisterPort, RefusedAccessHaltsInTheAssertion) {
  const struct {
    tx410::PciIoOperation Operation;
    std::string Line;
  } Cases[] = {
      {tx410::PciIoOperation::MemRead, Tav410AssertLine(Tav410LineRegisterRead, "!EFI_ERROR (Status)")},
      {tx410::PciIoOperation::MemWrite, Tav410AssertLine(Tav410LineRegisterWrite, "!EFI_ERROR (Status)")},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Line);
    Firmware().ClearSerialOutput();
    PciIo().FailOperation(Case.Operation, EFI_DEVICE_ERROR, 1);
    // Set only after the access, so it stays false when the assertion stops the call.
    bool Returned = false;
    EXPECT_TRUE(sim::RunTrappingHalt([&] {
      if (Case.Operation == tx410::PciIoOperation::MemRead) {
        Tav410RegRead(Private(), 0x080000);
      } else {
        Tav410RegWrite(Private(), 0x080000, 1);
      }
      Returned = true;
    }));
    EXPECT_FALSE(Returned);
    const std::string Serial = Firmware().SerialOutput();
    EXPECT_NE(Serial.find("\nASSERT_EFI_ERROR (Status = Device Error)\n"), std::string::npos) << Serial;
    EXPECT_NE(Serial.find(Case.Line), std::string::npos) << Serial;
    // Keeps a failure that was armed but not used up from reaching the next case.
    PciIo().CancelFailures();
  }
}

}  // namespace
}  // namespace hwtest
