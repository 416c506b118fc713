// The serial port's set-up and transmit sequences as the UART sees them, and DebugLib's
// filtering, length limit and assertion text on top of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Library/DebugLib.h"
#include "Library/SerialPortLib.h"
#include "SimFirmware.h"
#include "Uart16550.h"

namespace {

using sim::PortAccess;

// An expected read; Value is what the UART answers.
PortAccess R(UINT16 Port, UINT8 Value) {
  return PortAccess{false, Port, Value};
}
PortAccess W(UINT16 Port, UINT8 Value) {
  return PortAccess{true, Port, Value};
}

// Gives one line per access, such as "R 3FD 60", so comparing two descriptions checks kind, port,
// value, number and order at once, and a mismatch shows as readable text.
std::string Describe(const std::vector<PortAccess> &Accesses) {
  std::string Text;
  char Line[32];
  for (const PortAccess &Access : Accesses) {
    snprintf(Line, sizeof(Line), "%s %03X %02X\n", Access.IsWrite ? "W" : "R", Access.Port, Access.Value);
    Text += Line;
  }
  return Text;
}

// The programming writes, after line status showed the transmitter idle.
const std::vector<PortAccess> kProgram = {W(0x3FB, 0x80), W(0x3F9, 0x00), W(0x3F8, 0x01), W(0x3FB, 0x03),
                                          W(0x3FA, 0x00), W(0x3FA, 0x01), W(0x3FC, 0x00)};

// First is taken by value and extended, so kProgram can be appended to several cases without being
// changed.
std::vector<PortAccess> Then(std::vector<PortAccess> First, const std::vector<PortAccess> &Second) {
  First.insert(First.end(), Second.begin(), Second.end());
  return First;
}

// LineControl and Divisor are the UART's state before the call. BusyReads is how many line status
// reads answer busy before one shows the transmitter idle.
struct SetupCase {
  const char *Name;
  UINT8 LineControl;
  UINT16 Divisor;
  uint32_t BusyReads;
  std::vector<PortAccess> Expected;
};

// Setting bit 7 of line control (0x03 becomes 0x83, 0x43 becomes 0xC3) turns ports 0x3F8 and 0x3F9
// into the low and high divisor bytes. Divisor 1 is 115200 baud, so 12 is 9600. The found line
// control is written back before any decision on the divisor shows, and a wrong format skips the
// divisor read altogether.
TEST(SerialPortInitialize, ReadsThePortAndProgramsItOnlyWhenNotAlready115200With8N1) {
  const SetupCase Cases[] = {
      {"already set up: divisor read under DLAB, line control restored",
       0x03,
       1,
       0,
       {R(0x3FB, 0x03), W(0x3FB, 0x83), R(0x3F8, 0x01), R(0x3F9, 0x00), W(0x3FB, 0x03)}},
      {"bits 6-7 are not part of the format and are written back as found",
       0x43,
       1,
       0,
       {R(0x3FB, 0x43), W(0x3FB, 0xC3), R(0x3F8, 0x01), R(0x3F9, 0x00), W(0x3FB, 0x43)}},
      {"power-on state: format differs, divisor not read", 0x00, 0, 0,
       Then({R(0x3FB, 0x00), R(0x3FD, 0x60)}, kProgram)},
      {"8N1 at 9600 baud", 0x03, 12, 0,
       Then({R(0x3FB, 0x03), W(0x3FB, 0x83), R(0x3F8, 0x0C), R(0x3F9, 0x00), W(0x3FB, 0x03), R(0x3FD, 0x60)},
            kProgram)},
      {"divisor 0x0101 differs in its high byte", 0x03, 0x0101, 0,
       Then({R(0x3FB, 0x03), W(0x3FB, 0x83), R(0x3F8, 0x01), R(0x3F9, 0x01), W(0x3FB, 0x03), R(0x3FD, 0x60)},
            kProgram)},
      {"even parity, transmitter busy for two reads", 0x1B, 1, 2,
       Then({R(0x3FB, 0x1B), R(0x3FD, 0x00), R(0x3FD, 0x00), R(0x3FD, 0x60)}, kProgram)},
  };
  for (const SetupCase &Case : Cases) {
    // A new firmware for each case keeps the accesses of earlier cases out of the log.
    sim::Firmware Firmware;
    Firmware.Uart().PowerOnReset();
    Firmware.Uart().Configure(Case.LineControl, Case.Divisor);
    Firmware.Uart().HoldTransmitterBusy(Case.BusyReads);

    EXPECT_EQ(SerialPortInitialize(), EFI_SUCCESS) << Case.Name;

    EXPECT_EQ(Describe(Firmware.PortAccesses()), Describe(Case.Expected)) << Case.Name;
  }
}

TEST(SerialPortInitialize, LeavesTheUartAt115200With8N1AndFifoOn) {
  sim::Firmware Firmware;
  Firmware.Uart().PowerOnReset();
  SerialPortInitialize();
  EXPECT_EQ(Firmware.Uart().Divisor(), 1);
  EXPECT_EQ(Firmware.Uart().LineControl(), 0x03);
  EXPECT_TRUE(Firmware.Uart().FifoEnabled());
  EXPECT_EQ(Firmware.Uart().ModemControl(), 0);
  // Programming writes the divisor's low byte to 0x3F8, which is also the data port. Empty output
  // shows that the byte went to the divisor and was not sent as a character.
  EXPECT_EQ(Firmware.SerialOutput(), "");
}

// The 38 bytes go out as 16, 16 and 6, with a line status read before each burst and none between
// the bytes of one burst.
TEST(SerialPortWrite, WaitsForAnEmptyTransmitterBeforeEachBurstOfSixteen) {
  sim::Firmware Firmware;
  Firmware.Uart().HoldTransmitterBusy(3);
  const std::string Text = "0123456789abcdefghijklmnopqrstuvwxyz!?";  // 38 bytes

  EXPECT_EQ(SerialPortWrite((const UINT8 *)Text.data(), Text.size()), Text.size());

  // Three reads answer busy and the fourth idle. The later bursts find the transmitter idle at the
  // first read.
  std::vector<PortAccess> Expected = {R(0x3FD, 0x00), R(0x3FD, 0x00), R(0x3FD, 0x00), R(0x3FD, 0x60)};
  for (size_t Index = 0; Index < Text.size(); Index++) {
    if (Index == 16 || Index == 32) {
      Expected.push_back(R(0x3FD, 0x60));
    }
    Expected.push_back(W(0x3F8, (UINT8)Text[Index]));
  }
  EXPECT_EQ(Describe(Firmware.PortAccesses()), Describe(Expected));
  EXPECT_EQ(Firmware.SerialOutput(), Text);
  EXPECT_EQ(Firmware.Uart().TransmitOverruns(), 0u);
}

TEST(SerialPortWrite, NothingToSendTouchesNoPort) {
  sim::Firmware Firmware;
  EXPECT_EQ(SerialPortWrite((const UINT8 *)"x", 0), 0u);
  // A null buffer counts as nothing to send, even with a length other than 0.
  EXPECT_EQ(SerialPortWrite(nullptr, 5), 0u);
  EXPECT_TRUE(Firmware.PortAccesses().empty());
}

TEST(DebugPrint, PrintsOnlyLevelsInTheMask) {
  // One bit shared with the mask is enough: 0x80000040 joins the error and info bits and is
  // printed. 0x7FFFFFBD has all 32 bits set but those of error, info and warning, and is not.
  // Level 0 shares no bit with any mask.
  const struct {
    UINTN Level;
    bool Printed;
  } Cases[] = {
      {DEBUG_ERROR, true}, {0x80000040, true},  {DEBUG_INFO, true},  {DEBUG_WARN, true},
      {DEBUG_INIT, false}, {0x00400000, false}, {0x7FFFFFBD, false}, {0, false},
  };
  for (const auto &Case : Cases) {
    sim::Firmware Firmware;
    DebugPrint(Case.Level, "line:%d,Status:%r\n", 224, EFI_ACCESS_DENIED);
    EXPECT_EQ(Firmware.SerialOutput(), Case.Printed ? "line:224,Status:Access Denied\n" : "")
        << std::hex << Case.Level;
  }
}

TEST(DebugPrint, CutsAMessageAfter255Characters) {
  sim::Firmware Firmware;
  std::string Long(300, 'a');
  DebugPrint(DEBUG_ERROR, "%a<end>", Long.c_str());
  // The 300 characters are cut to 255, and "<end>" is lost with the rest. No mark shows the cut.
  EXPECT_EQ(Firmware.SerialOutput(), std::string(255, 'a'));

  Firmware.ClearSerialOutput();
  // 254 characters and the "!" make exactly 255, the longest message that arrives whole.
  std::string Exact(254, 'b');
  DebugPrint(DEBUG_ERROR, "%a!", Exact.c_str());
  EXPECT_EQ(Firmware.SerialOutput(), Exact + "!");
}

TEST(DebugAssert, PrintsFileLineAndExpressionThenHalts) {
  sim::Firmware Firmware;
  // The halt count does not belong to one Firmware object, so the test compares it with its value
  // before the halt.
  uint64_t Halts = sim::HaltCount();
  bool Halted = sim::RunTrappingHalt([] { DebugAssert("Tav410", 477, "CR has Bad Signature"); });
  EXPECT_TRUE(Halted);
  EXPECT_EQ(sim::HaltCount(), Halts + 1);
  EXPECT_EQ(Firmware.SerialOutput(), "ASSERT Tav410(477): CR has Bad Signature\n");
}

TEST(DebugAssert, AssertEfiErrorPrintsTheStatusFirstAndPassesOnSuccess) {
  sim::Firmware Firmware;
  // On success the macro neither prints nor halts, so the body runs to its end and the trap
  // reports false.
  bool Halted = sim::RunTrappingHalt([] { ASSERT_EFI_ERROR_AT("Tav410", 1235, EFI_SUCCESS); });
  EXPECT_FALSE(Halted);
  EXPECT_EQ(Firmware.SerialOutput(), "");

  Halted = sim::RunTrappingHalt([] { ASSERT_EFI_ERROR_AT("Tav410", 1248, EFI_INVALID_PARAMETER); });
  EXPECT_TRUE(Halted);
  // The status line comes out before the assertion line, and it begins with a newline of its own.
  EXPECT_EQ(Firmware.SerialOutput(),
            "\nASSERT_EFI_ERROR (Status = Invalid Parameter)\nASSERT Tav410(1248): !EFI_ERROR (Status)\n");
}

}  // namespace
