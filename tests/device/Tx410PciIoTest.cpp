// PCI I/O over the device model: the UEFI contract's checks and results, the attributes, the
// BAR 0 descriptor, and failures on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "IndustryStandard/Acpi.h"
#include "IndustryStandard/Pci.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "SimFirmware.h"
#include "SimTx410Controller.h"

namespace {

using tx410::PciIoOperation;

// Calls the members of an EFI_PCI_IO_PROTOCOL as a driver would, then checks the status codes and
// looks at the frame buffer, registers, counters and trace directly through the simulated
// controller. The fixture gives each test its own firmware and controller, so counts and
// attributes start afresh. Many tests are tables run in a loop; in the attribute tables a step
// starts from the state the one before it left. The tests of line-sized transfers surround the
// target with a known byte, so that a stray write shows. Injected failures are armed on the model
// first and then met by the ordinary protocol calls.
constexpr UINT64 MiB = 1ull << 20;

// The member order matters: PciIo_ is taken from Controller_ in the initialiser list, so
// Controller_ must be declared before it, and Firmware_ is built first and destroyed last. The
// constructor takes options so that a derived fixture can choose another identity. PciIo_ is
// borrowed from Controller_ and is of no use after it.
class PciIoTest : public ::testing::Test {
 protected:
  explicit PciIoTest(const sim::Tx410ControllerOptions &Options = sim::Tx410ControllerOptions())
      : Controller_(Options), PciIo_(Controller_.PciIo()) {
    // GetBarAttributes allocates through the library, as the image it runs in would.
    UefiBootServicesTableLibConstructor(Firmware_.CreateImageHandle(), Firmware_.SystemTable());
  }

  sim::Firmware Firmware_;
  sim::Tx410Controller Controller_;
  EFI_PCI_IO_PROTOCOL *PciIo_;
};

TEST_F(PciIoTest, MemAccessRangesAreCheckedWithoutOverflow) {
  struct Case {
    const char *Name;
    EFI_PCI_IO_PROTOCOL_WIDTH Width;
    UINT8 Bar;
    UINT64 Offset;
    // Counted in elements of Width, not in bytes, which is why the product with the width can
    // overflow.
    UINTN Count;
    EFI_STATUS Expected;
  };
  const UINT64 Fb = 32 * MiB;
  // The wrapping rows would pass a careless check: ~0 - 3 plus 2 x 4 bytes comes to 4, and 2^62 x
  // 4 or 2^61 x 8 comes to 0. A FIFO access stays at one address, so 1000 elements at the last
  // word still fit. An offset equal to the size is accepted with count 0, one byte further is not.
  const Case Cases[] = {
      {"whole frame buffer", EfiPciIoWidthUint32, 0, 0, Fb / 4, EFI_SUCCESS},
      {"one word past the frame buffer", EfiPciIoWidthUint32, 0, 0, Fb / 4 + 1, EFI_UNSUPPORTED},
      {"last byte", EfiPciIoWidthUint8, 0, Fb - 1, 1, EFI_SUCCESS},
      {"last word straddles the end", EfiPciIoWidthUint32, 0, Fb - 2, 1, EFI_UNSUPPORTED},
      {"offset at the end, count 0", EfiPciIoWidthUint32, 0, Fb, 0, EFI_SUCCESS},
      {"offset past the end", EfiPciIoWidthUint8, 0, Fb + 1, 0, EFI_UNSUPPORTED},
      {"offset + count wraps", EfiPciIoWidthUint32, 0, ~0ull - 3, 2, EFI_UNSUPPORTED},
      {"count x width wraps to 0", EfiPciIoWidthUint32, 0, 0, 1ull << 62, EFI_UNSUPPORTED},
      {"fill count x width wraps", EfiPciIoWidthFillUint64, 0, 8, 1ull << 61, EFI_UNSUPPORTED},
      {"FIFO touches one element", EfiPciIoWidthFifoUint32, 0, Fb - 4, 1000, EFI_SUCCESS},
      {"FIFO element straddles the end", EfiPciIoWidthFifoUint64, 0, Fb - 4, 1, EFI_UNSUPPORTED},
      {"last register", EfiPciIoWidthUint32, 1, MiB - 4, 1, EFI_SUCCESS},
      {"past the register file", EfiPciIoWidthUint32, 1, MiB, 1, EFI_UNSUPPORTED},
      {"register file, 64-bit wrap", EfiPciIoWidthUint64, 1, 0xFFFFFFFFFFFFFFF8ull, 2, EFI_UNSUPPORTED},
      {"no BAR 2", EfiPciIoWidthUint32, 2, 0, 1, EFI_UNSUPPORTED},
      {"pass-through BAR", EfiPciIoWidthUint32, EFI_PCI_IO_PASS_THROUGH_BAR, 0, 1, EFI_UNSUPPORTED},
      {"width out of range", EfiPciIoWidthMaximum, 0, 0, 1, EFI_INVALID_PARAMETER},
  };
  // Static because 32 MiB would overflow a usual stack.
  static UINT8 Buffer[32 * MiB];  // big enough for the whole-BAR case
  for (const Case &C : Cases) {
    // The read runs first, so in the accepted rows of plain width the write puts back the bytes
    // just read.
    EXPECT_EQ(PciIo_->Mem.Read(PciIo_, C.Width, C.Bar, C.Offset, C.Count, Buffer), C.Expected) << C.Name;
    EXPECT_EQ(PciIo_->Mem.Write(PciIo_, C.Width, C.Bar, C.Offset, C.Count, Buffer), C.Expected) << C.Name;
  }
  // The range is valid here, so the null buffer alone causes the refusal.
  EXPECT_EQ(PciIo_->Mem.Read(PciIo_, EfiPciIoWidthUint32, 0, 0, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PciIo_->Mem.Write(PciIo_, EfiPciIoWidthUint32, 0, 0, 1, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(PciIoTest, RefusedAccessesReachTheOutOfRangeHookAndTouchNothing) {
  // Holds the details of the latest refusal and the number of them, filled in by the hook through
  // its context pointer.
  struct Seen {
    int Calls = 0;
    PciIoOperation Operation;
    UINT8 Bar;
    UINT64 Offset;
  } Hook;
  Controller_.PciIoModel().SetOutOfRangeHook(
      [](VOID *Context, PciIoOperation Operation, UINT8 Bar, UINT64 Offset, EFI_PCI_IO_PROTOCOL_WIDTH,
         UINTN) {
        Seen *S = static_cast<Seen *>(Context);
        S->Calls++;
        S->Operation = Operation;
        S->Bar = Bar;
        S->Offset = Offset;
      },
      &Hook);
  UINT8 *Fb = Controller_.FrameBuffer();
  // The fill below starts 8 bytes before the end and asks for 12. This marker lies in the second
  // word, which would still fit, so a fill that wrote what it could before stopping would
  // overwrite it.
  Fb[32 * MiB - 2] = 0xAA;
  const UINT32 Ones = 0xFFFFFFFF;
  EXPECT_EQ(PciIo_->Mem.Write(PciIo_, EfiPciIoWidthFillUint32, 0, 32 * MiB - 8, 3, (VOID *)&Ones),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Fb[32 * MiB - 2], 0xAA) << "a refused fill writes nothing";
  EXPECT_EQ(Fb[32 * MiB - 8], 0x00);
  EXPECT_EQ(Hook.Calls, 1);
  EXPECT_EQ(Hook.Operation, PciIoOperation::MemWrite);
  EXPECT_EQ(Hook.Bar, 0);
  EXPECT_EQ(Hook.Offset, 32 * MiB - 8);

  UINT32 Word;
  // 0xFC + 4 = 0x100 is the first offset past the 256 bytes of configuration space; the hook sees
  // such a refusal under a BAR number of its own.
  EXPECT_EQ(PciIo_->Pci.Read(PciIo_, EfiPciIoWidthUint32, 0xFC + 4, 1, &Word), EFI_UNSUPPORTED);
  EXPECT_EQ(Hook.Bar, tx410::CONFIG_SPACE_BAR);
  EXPECT_EQ(PciIo_->Io.Read(PciIo_, EfiPciIoWidthUint8, 0, 0x3C0, 1, &Word), EFI_UNSUPPORTED);
  // One memory write, one configuration read and one I/O read, so refusals of the three kinds
  // share this counter.
  EXPECT_EQ(Controller_.PciIoModel().OutOfRangeCount(), 3u);
}

TEST_F(PciIoTest, WidthsMoveTheirElements) {
  UINT8 *Fb = Controller_.FrameBuffer();
  struct Case {
    const char *Name;
    EFI_PCI_IO_PROTOCOL_WIDTH Width;
    UINT64 Source;                // the first buffer element
    // Except in the row with equal bytes, the list ends with a zero that lies just past the data,
    // to catch a write that runs on.
    std::vector<UINT8> Expected;  // frame-buffer bytes from offset 0x10, Count 3
  };
  const Case Cases[] = {
      {"fill 8", EfiPciIoWidthFillUint8, 0x5A, {0x5A, 0x5A, 0x5A, 0x00}},
      {"fill 16", EfiPciIoWidthFillUint16, 0x1234, {0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x00}},
      {"fill 32",
       EfiPciIoWidthFillUint32,
       0x00FF8040,
       {0x40, 0x80, 0xFF, 0x00, 0x40, 0x80, 0xFF, 0x00, 0x40, 0x80, 0xFF, 0x00, 0x00}},
      {"fill 32, equal bytes", EfiPciIoWidthFillUint32, 0x7F7F7F7F, std::vector<UINT8>(12, 0x7F)},
      {"fill 64", EfiPciIoWidthFillUint64, 0x0102030405060708ull, {8, 7, 6, 5, 4, 3, 2, 1, 8, 7, 6, 5, 4,
                                                                   3, 2, 1, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {"FIFO 16 keeps the last element", EfiPciIoWidthFifoUint16, 0, {0x33, 0x33, 0x00}},
      {"plain 8", EfiPciIoWidthUint8, 0, {0x11, 0x22, 0x33, 0x00}},
  };
  for (const Case &C : Cases) {
    // Clears past the longest row, which ends at 0x10 + 25 = 41, so the trailing zero does not
    // depend on the previous case.
    std::memset(Fb, 0, 64);
    // Three elements; for the fill widths only the first counts.
    UINT64 Buffer[3] = {C.Source, C.Source, C.Source};
    // These two widths need three different elements, or the result would not tell which one
    // landed where.
    if (C.Width == EfiPciIoWidthFifoUint16) {
      const UINT16 Words[3] = {0x1111, 0x2222, 0x3333};
      std::memcpy(Buffer, Words, sizeof(Words));
    } else if (C.Width == EfiPciIoWidthUint8) {
      const UINT8 Bytes[3] = {0x11, 0x22, 0x33};
      std::memcpy(Buffer, Bytes, sizeof(Bytes));
    }
    ASSERT_EQ(PciIo_->Mem.Write(PciIo_, C.Width, 0, 0x10, 3, Buffer), EFI_SUCCESS) << C.Name;
    EXPECT_EQ(std::vector<UINT8>(Fb + 0x10, Fb + 0x10 + C.Expected.size()), C.Expected) << C.Name;
  }

  // Reads: FIFO reads one location over and over, fill reads land in one buffer element.
  const UINT32 Words[3] = {0xA1, 0xB2, 0xC3};
  std::memcpy(Fb + 0x40, Words, sizeof(Words));
  UINT32 Out[3] = {};
  ASSERT_EQ(PciIo_->Mem.Read(PciIo_, EfiPciIoWidthFifoUint32, 0, 0x40, 3, Out), EFI_SUCCESS);
  // The neighbours 0xB2 and 0xC3 must not appear, since the address stays at 0x40 for the three
  // reads.
  EXPECT_EQ(std::vector<UINT32>(Out, Out + 3), (std::vector<UINT32>{0xA1, 0xA1, 0xA1}));
  UINT32 One[3] = {};
  ASSERT_EQ(PciIo_->Mem.Read(PciIo_, EfiPciIoWidthFillUint32, 0, 0x40, 3, One), EFI_SUCCESS);
  // The address advances but the buffer does not, so the third word overwrites the first two and
  // the rest of the buffer stays zero.
  EXPECT_EQ(std::vector<UINT32>(One, One + 3), (std::vector<UINT32>{0xC3, 0, 0}));
}

// One transfer in BAR 0: Offset is in bytes, Count in elements of Width.
struct LineCase {
  EFI_PCI_IO_PROTOCOL_WIDTH Width;
  UINT64 Offset;
  UINTN Count;
};

// Each count of elements of each width, and the counts around the 8 KiB where the short way
// ends: at odd and even offsets, from the first byte of the 32 MiB frame buffer and up to its
// last.
std::vector<LineCase> LineCases(std::initializer_list<EFI_PCI_IO_PROTOCOL_WIDTH> Widths,
                                std::initializer_list<UINTN> Counts) {
  std::vector<LineCase> Cases;
  for (EFI_PCI_IO_PROTOCOL_WIDTH Width : Widths) {
    const UINT64 Bytes = tx410::WidthBytes(Width);
    // For 4-byte elements this is 2048, so the counts 2047, 2048 and 2049 fall just below, on and
    // just above 8 KiB.
    const UINTN AroundLine = 8 * 1024 / Bytes;
    std::vector<UINTN> All(Counts);
    All.insert(All.end(), {AroundLine - 1, AroundLine, AroundLine + 1});
    for (UINTN Count : All) {
      // The low three bits are 0, 1, 3 and 6, which gives aligned, odd and merely even starts for
      // the wider elements.
      for (UINT64 Offset : {(UINT64)0x1000, (UINT64)0x1001, (UINT64)0x1003, (UINT64)0x1006}) {
        Cases.push_back({Width, Offset, Count});
      }
      Cases.push_back({Width, 0, Count});
      // Ends exactly on the last byte. With count 0 the offset equals the size of the BAR, which
      // is still allowed.
      Cases.push_back({Width, 32 * MiB - Count * Bytes, Count});
    }
  }
  return Cases;
}

// Line-sized fills take a shorter way than long ones; both must write exactly the elements
// asked for, whatever the width, length, alignment and place in the BAR.
TEST_F(PciIoTest, FillsWriteExactlyTheirElementsAtEveryLength) {
  UINT8 *Fb = Controller_.FrameBuffer();
  // Eight different bytes, of which a width uses the first 1, 2, 4 or 8, so a shifted or shortened
  // pattern is noticed.
  const UINT8 Element[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  const UINT64 End = 32 * MiB;
  const std::vector<LineCase> Cases = LineCases(
      {EfiPciIoWidthFillUint8, EfiPciIoWidthFillUint16, EfiPciIoWidthFillUint32, EfiPciIoWidthFillUint64},
      {0, 1, 2, 3, 5, 7, 17, 1280});
  for (const LineCase &C : Cases) {
    const UINT64 Bytes = tx410::WidthBytes(C.Width);
    const UINT64 Length = C.Count * Bytes;
    // Up to 16 bytes on either side are checked too, cut off at the ends of the frame buffer,
    // where there is nothing to look at.
    const UINT64 From = C.Offset >= 16 ? C.Offset - 16 : 0;
    const UINT64 To = C.Offset + Length + 16 < End ? C.Offset + Length + 16 : End;
    std::memset(Fb + From, 0xEE, To - From);
    ASSERT_EQ(PciIo_->Mem.Write(PciIo_, C.Width, 0, C.Offset, C.Count, (VOID *)Element), EFI_SUCCESS)
        << Bytes << " x " << C.Count << " at " << C.Offset;
    // Mismatches are added up and checked once, so a broken case gives one message and not
    // thousands.
    UINT64 Wrong = 0;
    for (UINT64 At = From; At < To; At++) {
      const bool Inside = At >= C.Offset && At < C.Offset + Length;
      // The pattern restarts at the offset of the fill, not at an aligned address: a 2-byte fill
      // at 0x1001 puts 0x11 at 0x1001 and 0x22 at 0x1002.
      Wrong += Fb[At] != (Inside ? Element[(At - C.Offset) % Bytes] : 0xEE);
    }
    EXPECT_EQ(Wrong, 0u) << Bytes << " x " << C.Count << " at " << C.Offset;
  }
}

// Line-sized plain reads and writes take a shorter way than long or traced ones; each way
// must move exactly the bytes asked for, whatever the width, length, alignment and place in
// the BAR, touch nothing around them and count the call once.
TEST_F(PciIoTest, ReadsAndWritesMoveExactlyTheirBytesAtEveryLength) {
  tx410::Tx410PciIo &Model = Controller_.PciIoModel();
  tx410::Tx410Device &Device = Controller_.Device();
  UINT8 *Fb = Controller_.FrameBuffer();
  const UINT64 End = 32 * MiB;
  // One record is enough because the trace is not read here; it is switched on to send the same
  // transfer the other way.
  tx410::Tx410TraceRecord Storage[1];
  Device.SetTraceBuffer(Storage, 1, tx410::TraceOverflow::Ring);
  const std::vector<LineCase> Cases =
      LineCases({EfiPciIoWidthUint8, EfiPciIoWidthUint16, EfiPciIoWidthUint32, EfiPciIoWidthUint64},
                {0, 1, 2, 3, 5, 7, 15, 16, 17, 63, 64, 65, 1280});
  UINT64 Longest = 0;
  for (const LineCase &C : Cases) {
    Longest = std::max<UINT64>(Longest, C.Count * tx410::WidthBytes(C.Width));
  }
  // The line starts 16 to 23 bytes in, so at least 41 of the 64 spare bytes remain behind it as a
  // guard.
  std::vector<UINT8> Host(Longest + 64);
  UINT8 Seed = 0;
  for (const LineCase &C : Cases) {
    const UINT64 Length = C.Count * tx410::WidthBytes(C.Width);
    const UINT64 From = C.Offset >= 16 ? C.Offset - 16 : 0;
    const UINT64 To = C.Offset + Length + 16 < End ? C.Offset + Length + 16 : End;
    UINT8 *Line = Host.data() + 16 + (C.Offset & 7);  // the buffer's alignment varies too
    for (bool Traced : {false, true}) {
      const std::string Name = std::to_string(tx410::WidthBytes(C.Width)) + " x " + std::to_string(C.Count) +
                               " at " + std::to_string(C.Offset) + (Traced ? ", traced" : "");
      Device.EnableTrace(Traced);
      // Successive bytes differ by 13, which is odd, so the values repeat only after 256 bytes and
      // a transfer displaced by less than that shows up.
      auto Pattern = [&](UINT64 I) { return (UINT8)(Seed + I * 13); };
      // Pattern holds Seed by reference, so this step already applies to the round about to run.
      // Bytes left over from the round before would be off by 29.
      Seed += 29;
      // The counts are taken before the calls and compared afterwards, so the test does not depend
      // on how many cases have run.
      const UINT64 Reads = Model.CallCount(PciIoOperation::MemRead);
      const UINT64 Writes = Model.CallCount(PciIoOperation::MemWrite);

      std::memset(Fb + From, 0xEE, To - From);
      for (UINT64 I = 0; I < Length; I++) {
        Line[I] = Pattern(I);
      }
      ASSERT_EQ(PciIo_->Mem.Write(PciIo_, C.Width, 0, C.Offset, C.Count, Line), EFI_SUCCESS) << Name;
      UINT64 Wrong = 0;
      for (UINT64 At = From; At < To; At++) {
        const bool Inside = At >= C.Offset && At < C.Offset + Length;
        Wrong += Fb[At] != (Inside ? Pattern(At - C.Offset) : 0xEE);
      }
      EXPECT_EQ(Wrong, 0u) << "write " << Name;

      // Wipes the source of the write as well, so the pattern can get back into Line only through
      // the read.
      std::memset(Host.data(), 0xEE, Host.size());
      ASSERT_EQ(PciIo_->Mem.Read(PciIo_, C.Width, 0, C.Offset, C.Count, Line), EFI_SUCCESS) << Name;
      Wrong = 0;
      // Goes over the whole host buffer, so a read that spills in front of the line or behind it
      // is counted.
      for (UINT64 At = 0; At < Host.size(); At++) {
        const UINT8 *Here = Host.data() + At;
        const bool Inside = Here >= Line && Here < Line + Length;
        Wrong += *Here != (Inside ? Pattern(Here - Line) : 0xEE);
      }
      EXPECT_EQ(Wrong, 0u) << "read " << Name;
      EXPECT_EQ(Model.CallCount(PciIoOperation::MemRead), Reads + 1) << Name;
      EXPECT_EQ(Model.CallCount(PciIoOperation::MemWrite), Writes + 1) << Name;
    }
  }
  // Storage ends with this test body while the device lives on in the fixture, so tracing is
  // stopped first.
  Device.EnableTrace(false);
}

// The frame buffer's last bytes are reachable by a line, and a line one byte or one element
// too far is refused whole, as out of range, and still counted.
TEST_F(PciIoTest, LinesPastTheEndOfTheFrameBufferAreRefusedAndTouchNothing) {
  tx410::Tx410PciIo &Model = Controller_.PciIoModel();
  UINT8 *Fb = Controller_.FrameBuffer();
  const UINT64 End = 32 * MiB;
  // 40960 bytes, more than the largest call of 1280 x 8 = 10240.
  std::vector<UINT8> Host(5120 * 8, 0x5A);
  for (EFI_PCI_IO_PROTOCOL_WIDTH Width :
       {EfiPciIoWidthUint8, EfiPciIoWidthUint16, EfiPciIoWidthUint32, EfiPciIoWidthUint64}) {
    const UINT64 Bytes = tx410::WidthBytes(Width);
    for (UINTN Count : {(UINTN)1, (UINTN)1280}) {
      const UINT64 Length = Count * Bytes;
      // The first start puts one byte past the end, the second a whole element; the last two leave
      // no byte of the line inside. For 1-byte elements the first two are the same.
      for (UINT64 Offset : {End - Length + 1, End - Length + Bytes, End, End + 1}) {
        const std::string Name = std::to_string(Bytes) + " x " + std::to_string(Count) + " at end - " +
                                 std::to_string(End - Offset);
        // Covers the last Length bytes and 16 before them, where a transfer shortened to fit would
        // have written.
        std::memset(Fb + End - Length - 16, 0xEE, Length + 16);
        std::memset(Host.data(), 0x5A, Host.size());
        const UINT64 Refused = Model.OutOfRangeCount();
        const UINT64 Calls = Model.CallCount();
        EXPECT_EQ(PciIo_->Mem.Write(PciIo_, Width, 0, Offset, Count, Host.data()), EFI_UNSUPPORTED) << Name;
        EXPECT_EQ(PciIo_->Mem.Read(PciIo_, Width, 0, Offset, Count, Host.data()), EFI_UNSUPPORTED) << Name;
        // The write and the read each add one refusal and one call, so a refused access is not
        // missing from the call count.
        EXPECT_EQ(Model.OutOfRangeCount(), Refused + 2) << Name;
        EXPECT_EQ(Model.CallCount(), Calls + 2) << Name;
        EXPECT_EQ(std::vector<UINT8>(Fb + End - Length - 16, Fb + End), std::vector<UINT8>(Length + 16, 0xEE))
            << Name;
        // Host is the source of the write and the destination of the read, so this shows that the
        // refused read delivered nothing.
        EXPECT_EQ(Host, std::vector<UINT8>(Host.size(), 0x5A)) << Name;
      }
    }
  }
}

// The short ways of a line fill, read and write still count the call, give way to an
// injected failure and are traced while the trace is on.
TEST_F(PciIoTest, LineCallsAreCountedFailedAndTracedLikeEveryCall) {
  tx410::Tx410PciIo &Model = Controller_.PciIoModel();
  tx410::Tx410Device &Device = Controller_.Device();
  UINT8 *Fb = Controller_.FrameBuffer();
  // 1280 pixels of 4 bytes are 5120 bytes, below the 8 KiB where the short way ends.
  constexpr UINTN Pixels = 1280;
  constexpr UINT64 Line = Pixels * 4;
  UINT32 Pixel = 0x00204080;
  std::vector<UINT32> Host(Pixels);
  tx410::Tx410TraceRecord Storage[2];
  // There is room for a second record, so a call that was traced twice would give a count of 2.
  Device.SetTraceBuffer(Storage, 2, tx410::TraceOverflow::StopWhenFull);
  struct Case {
    const char *Name;
    PciIoOperation Operation;
    EFI_PCI_IO_PROTOCOL_WIDTH Width;
    tx410::TraceKind Kind;
  };
  const Case Cases[] = {
      {"fill", PciIoOperation::MemWrite, EfiPciIoWidthFillUint32, tx410::TraceKind::Write},
      {"write", PciIoOperation::MemWrite, EfiPciIoWidthUint32, tx410::TraceKind::Write},
      {"read", PciIoOperation::MemRead, EfiPciIoWidthUint32, tx410::TraceKind::Read},
  };
  for (const Case &C : Cases) {
    const bool Reads = C.Operation == PciIoOperation::MemRead;
    // Set by Prepare and read by Moved, so Prepare has to run before Moved.
    UINT32 *Video = nullptr;
    // Pixel in the line's source, 0 in its destination, so that Moved tells whether it ran.
    auto Prepare = [&](UINT64 Offset) {
      // Writes straight to memory and not through PCI I/O, so preparing a line adds neither to the
      // call counts nor to the trace.
      Video = reinterpret_cast<UINT32 *>(Fb + Offset);
      std::fill(Host.begin(), Host.end(), Reads ? 0 : Pixel);
      std::fill(Video, Video + Pixels, Reads ? Pixel : 0);
    };
    auto Call = [&](UINT64 Offset) {
      // A fill reads one element, so the single pixel is enough; the other widths need the whole
      // line in Host.
      VOID *Buffer = C.Width == EfiPciIoWidthFillUint32 ? (VOID *)&Pixel : (VOID *)Host.data();
      return Reads ? PciIo_->Mem.Read(PciIo_, C.Width, 0, Offset, Pixels, Buffer)
                   : PciIo_->Mem.Write(PciIo_, C.Width, 0, Offset, Pixels, Buffer);
    };
    auto Moved = [&]() {
      // Looks at the first and last pixel, which is enough to tell a transfer that ran from one
      // that did not.
      const UINT32 *Destination = Reads ? Host.data() : Video;
      return Destination[0] == Pixel && Destination[Pixels - 1] == Pixel;
    };
    // The counts checked further down are absolute, so they must start from zero for this case.
    Model.ResetCallCounts();
    Prepare(0);
    EXPECT_EQ(Call(0), EFI_SUCCESS) << C.Name;
    EXPECT_TRUE(Moved()) << C.Name;
    EXPECT_EQ(Model.CallCount(), 1u) << C.Name;
    EXPECT_EQ(Model.CallCount(C.Operation), 1u) << C.Name;

    // For BAR 0, skip no call and fail one, so the same call made again goes through.
    Model.FailOperation(C.Operation, EFI_DEVICE_ERROR, 0, 0, 1);
    Prepare(Line);
    EXPECT_EQ(Call(Line), EFI_DEVICE_ERROR) << C.Name;
    EXPECT_FALSE(Moved()) << C.Name << ": a failed call moves nothing";
    EXPECT_EQ(Call(Line), EFI_SUCCESS) << C.Name;
    EXPECT_TRUE(Moved()) << C.Name;

    // Counting starts at this point, not at the reset: the next call passes and the one after it
    // fails.
    Model.FailNthCall(2, EFI_TIMEOUT);
    Prepare(2 * Line);
    EXPECT_EQ(Call(2 * Line), EFI_SUCCESS) << C.Name;
    // The successful call has already filled the destination, so it must be cleared before Moved
    // can speak for the failing one.
    Prepare(2 * Line);
    EXPECT_EQ(Call(2 * Line), EFI_TIMEOUT) << C.Name;
    EXPECT_FALSE(Moved()) << C.Name;
    // One plain call and two in each failure part make 5: a failed call counts like any other.
    EXPECT_EQ(Model.CallCount(C.Operation), 5u) << C.Name;
    EXPECT_EQ(Model.CallCount(), 5u) << C.Name;

    // Drops the records of the previous case, and the trace is on for this one call alone, so
    // exactly one record is expected.
    Device.ClearTrace();
    Device.EnableTrace(true);
    Prepare(3 * Line);
    EXPECT_EQ(Call(3 * Line), EFI_SUCCESS) << C.Name;
    Device.EnableTrace(false);
    EXPECT_TRUE(Moved()) << C.Name;
    // An assertion, because the lines after it read record 0.
    ASSERT_EQ(Device.TraceCount(), 1u) << C.Name;
    EXPECT_EQ(Device.TraceAt(0).Kind, C.Kind) << C.Name;
    EXPECT_EQ(Device.TraceAt(0).Width, C.Width) << C.Name;
    EXPECT_EQ(Device.TraceAt(0).Offset, 3 * Line) << C.Name;
    EXPECT_EQ(Device.TraceAt(0).Count, Pixels) << C.Name;
    // The record holds the first element moved, for the read as well as for the writes.
    EXPECT_EQ(Device.TraceAt(0).Value, Pixel) << C.Name;
  }
}

TEST_F(PciIoTest, RegisterBarKeepsItsSideEffectsThroughPciIo) {
  Controller_.Device().PokeHdmi(0x45, 0x1F);
  // Bit 17 is the read strobe and the low byte is the index 0x45, so the next read returns 0x1F,
  // the value placed there directly, above that index.
  const UINT32 Strobe = 0x00020045;
  UINT32 Word = 0;
  ASSERT_EQ(PciIo_->Mem.Write(PciIo_, EfiPciIoWidthUint32, 1, 0x0800C0, 1, (VOID *)&Strobe), EFI_SUCCESS);
  ASSERT_EQ(PciIo_->Mem.Read(PciIo_, EfiPciIoWidthUint32, 1, 0x0800C0, 1, &Word), EFI_SUCCESS);
  EXPECT_EQ(Word, 0x00001F45u);
  // A 64-bit access is two register accesses, low word first.
  const UINT64 Pair = 0x0000002100012217ull;
  ASSERT_EQ(PciIo_->Mem.Write(PciIo_, EfiPciIoWidthUint64, 1, 0x0800C0, 1, (VOID *)&Pair), EFI_SUCCESS);
  EXPECT_EQ(Controller_.Device().PeekHdmi(0x17), 0x22);
  EXPECT_EQ(Controller_.Device().PeekRegister(0x0800C4), 0x21u);
}

TEST_F(PciIoTest, ConfigHeaderReadsAtEveryWidth) {
  PCI_TYPE00 Header;
  ASSERT_EQ(PciIo_->Pci.Read(PciIo_, EfiPciIoWidthUint32, 0, sizeof(Header) / 4, &Header), EFI_SUCCESS);
  EXPECT_EQ(Header.Hdr.VendorId, 0x1E5C);
  EXPECT_EQ(Header.Hdr.DeviceId, 0x0410);
  // The three class bytes are stored lowest first, so index 2 is the base class and index 0 the
  // programming interface.
  EXPECT_EQ(Header.Hdr.ClassCode[2], PCI_CLASS_DISPLAY);
  EXPECT_EQ(Header.Hdr.ClassCode[1], PCI_CLASS_DISPLAY_VGA);
  EXPECT_EQ(Header.Hdr.ClassCode[0], 0x00);
  EXPECT_EQ(Header.Hdr.HeaderType, 0x00);

  struct Case {
    EFI_PCI_IO_PROTOCOL_WIDTH Width;
    UINT32 Offset;
    UINTN Count;
    // Rows that are refused expect 0, the value Got starts with, so they also check that the
    // buffer was left alone.
    UINT64 Expected;  // little-endian bytes read
    EFI_STATUS Status;
  };
  // Three bytes from offset 1 are 1E 10 04, which read as 0x04101E. The last row starts so high
  // that 2 x 2 bytes would wrap a 32-bit offset round to 2; it must be refused, not read from the
  // start.
  const Case Cases[] = {
      {EfiPciIoWidthUint8, 0x00, 1, 0x5C, EFI_SUCCESS},
      {EfiPciIoWidthUint8, 0x01, 3, 0x04101E, EFI_SUCCESS},
      {EfiPciIoWidthUint16, 0x02, 1, 0x0410, EFI_SUCCESS},
      {EfiPciIoWidthUint32, 0x08, 1, 0x03000001, EFI_SUCCESS},  // class code and revision
      {EfiPciIoWidthUint64, 0x00, 1, 0x0000000004101E5Cull, EFI_SUCCESS},
      {EfiPciIoWidthUint32, 0x2C, 1, 0x04101E5C, EFI_SUCCESS},  // subsystem identifiers
      {EfiPciIoWidthUint32, 0xFC, 1, 0, EFI_SUCCESS},
      {EfiPciIoWidthUint32, 0xFC, 2, 0, EFI_UNSUPPORTED},
      {EfiPciIoWidthUint8, 0x100, 1, 0, EFI_UNSUPPORTED},
      {EfiPciIoWidthUint16, 0xFFFFFFFE, 2, 0, EFI_UNSUPPORTED},
  };
  for (const Case &C : Cases) {
    UINT64 Got = 0;
    EXPECT_EQ(PciIo_->Pci.Read(PciIo_, C.Width, C.Offset, C.Count, &Got), C.Status) << std::hex << C.Offset;
    EXPECT_EQ(Got, C.Expected) << std::hex << C.Offset;
  }
  EXPECT_EQ(PciIo_->Pci.Read(PciIo_, EfiPciIoWidthUint32, 0, 1, nullptr), EFI_INVALID_PARAMETER);

  // Writes reach the command register, not the identity.
  const UINT32 Overwrite = 0x12345678;
  // Writing the identity reports success yet changes nothing, as the read further down shows.
  ASSERT_EQ(PciIo_->Pci.Write(PciIo_, EfiPciIoWidthUint32, 0, 1, (VOID *)&Overwrite), EFI_SUCCESS);
  // Bits 1 and 2 of the command register: memory decode and bus mastering.
  const UINT16 Command = 0x0006;
  ASSERT_EQ(PciIo_->Pci.Write(PciIo_, EfiPciIoWidthUint16, 4, 1, (VOID *)&Command), EFI_SUCCESS);
  UINT32 Ids = 0;
  UINT16 ReadCommand = 0;
  PciIo_->Pci.Read(PciIo_, EfiPciIoWidthUint32, 0, 1, &Ids);
  PciIo_->Pci.Read(PciIo_, EfiPciIoWidthUint16, 4, 1, &ReadCommand);
  EXPECT_EQ(Ids, 0x04101E5Cu);
  EXPECT_EQ(ReadCommand, 0x0006);
}

// Runs on a controller whose identifiers all differ from the defaults, so a value fixed in the
// configuration header would be found. Options is static because it is called for the base class
// constructor argument, before any part of the object exists.
class OtherIdentityTest : public PciIoTest {
 protected:
  static sim::Tx410ControllerOptions Options() {
    sim::Tx410ControllerOptions O;
    O.Identity.VendorId = 0x8086;
    O.Identity.DeviceId = 0x1234;
    O.Identity.RevisionId = 0x07;
    O.Identity.ClassCode = 0x038000;
    O.Identity.SubsystemVendorId = 0xABCD;
    O.Identity.SubsystemId = 0xEF01;
    return O;
  }
  OtherIdentityTest() : PciIoTest(Options()) {}
};

TEST_F(OtherIdentityTest, IdentifiersAreThoseChosen) {
  PCI_TYPE00 Header;
  // Reads the header one byte at a time, where the test above used 32-bit elements.
  ASSERT_EQ(PciIo_->Pci.Read(PciIo_, EfiPciIoWidthUint8, 0, sizeof(Header), &Header), EFI_SUCCESS);
  EXPECT_EQ(Header.Hdr.VendorId, 0x8086);
  EXPECT_EQ(Header.Hdr.DeviceId, 0x1234);
  EXPECT_EQ(Header.Hdr.RevisionID, 0x07);
  EXPECT_EQ(Header.Hdr.ClassCode[1], 0x80);
  EXPECT_EQ(Header.Device.SubsystemVendorID, 0xABCD);
  EXPECT_EQ(Header.Device.SubsystemID, 0xEF01);
}

TEST_F(PciIoTest, AttributesFollowTheSupportedSet) {
  tx410::Tx410PciIo &Model = Controller_.PciIoModel();
  UINT64 Value = 0;
  ASSERT_EQ(PciIo_->Attributes(PciIo_, EfiPciIoAttributeOperationSupported, 0, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, tx410::TX410_DEFAULT_SUPPORTED_ATTRIBUTES);
  // 0x10 is the VGA I/O decode and 0x40000 its 16-bit form; just the first may be set.
  EXPECT_EQ(Value & 0x40010, 0x10u) << "one VGA I/O decode, not both";
  ASSERT_EQ(PciIo_->Attributes(PciIo_, EfiPciIoAttributeOperationGet, 0, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0u);

  struct Step {
    EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation;
    UINT64 Attributes;
    EFI_STATUS Status;
    UINT64 After;  // current attributes afterwards
  };
  // Each step starts from the attributes the one before it left. 0x718 without 0x400 is 0x318; Set
  // replaces the value where Enable adds to it; and a request with one unsupported bit changes
  // nothing, even if its other bits are supported.
  const Step Steps[] = {
      {EfiPciIoAttributeOperationEnable, 0x718, EFI_SUCCESS, 0x718},
      {EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_VGA_IO_16, EFI_UNSUPPORTED, 0x718},
      {EfiPciIoAttributeOperationDisable, 0x400, EFI_SUCCESS, 0x318},
      {EfiPciIoAttributeOperationDisable, EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM, EFI_UNSUPPORTED, 0x318},
      {EfiPciIoAttributeOperationSet, 0x200, EFI_SUCCESS, 0x200},
      {EfiPciIoAttributeOperationSet, 0x200 | EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE, EFI_UNSUPPORTED,
       0x200},
      {EfiPciIoAttributeOperationSet, 0, EFI_SUCCESS, 0},
      {EfiPciIoAttributeOperationMaximum, 0, EFI_INVALID_PARAMETER, 0},
  };
  for (const Step &S : Steps) {
    // Enable, Disable and Set accept a null result pointer, while Get and Supported, tried after
    // the loop, need one.
    EXPECT_EQ(PciIo_->Attributes(PciIo_, S.Operation, S.Attributes, nullptr), S.Status)
        << std::hex << S.Attributes;
    EXPECT_EQ(Model.CurrentAttributes(), S.After) << std::hex << S.Attributes;
  }
  EXPECT_EQ(PciIo_->Attributes(PciIo_, EfiPciIoAttributeOperationGet, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PciIo_->Attributes(PciIo_, EfiPciIoAttributeOperationSupported, 0, nullptr),
            EFI_INVALID_PARAMETER);

  // The command register shows the enabled decodes.
  PciIo_->Attributes(PciIo_, EfiPciIoAttributeOperationEnable, 0x600, nullptr);
  EXPECT_EQ(Controller_.Device().ConfigHeader().Hdr.Command, 0x0006);

  // The supported set can be changed, to drive a driver's VGA decode check.
  Model.SetSupportedAttributes(0x40710);
  ASSERT_EQ(PciIo_->Attributes(PciIo_, EfiPciIoAttributeOperationSupported, 0, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0x40710u);
  EXPECT_EQ(PciIo_->Attributes(PciIo_, EfiPciIoAttributeOperationEnable, 0x718, nullptr), EFI_UNSUPPORTED);
}

// Beside an adapter that holds the VGA ranges: any Set or Enable that names one of them is
// refused whole, the rest goes through, and a disable or giving them back is always allowed.
TEST_F(PciIoTest, AttributesHeldElsewhereAreRefusedWhole) {
  tx410::Tx410PciIo &Model = Controller_.PciIoModel();
  Model.SetAttributesHeldElsewhere(tx410::VGA_DECODE_ATTRIBUTES);
  struct Step {
    EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation;
    UINT64 Attributes;
    EFI_STATUS Status;
    UINT64 After;
  };
  // 0x718 names VGA ranges and is refused with its ordinary bits, while 0x700 alone goes through.
  // Disabling 0x418 works although 0x18 are held elsewhere, and leaves 0x700 without 0x400, which
  // is 0x300.
  const Step Steps[] = {
      {EfiPciIoAttributeOperationEnable, 0x718, EFI_UNSUPPORTED, 0},
      {EfiPciIoAttributeOperationEnable, 0x700, EFI_SUCCESS, 0x700},
      {EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY, EFI_UNSUPPORTED, 0x700},
      {EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO, EFI_UNSUPPORTED, 0x700},
      {EfiPciIoAttributeOperationSet, 0x318, EFI_UNSUPPORTED, 0x700},
      {EfiPciIoAttributeOperationDisable, 0x418, EFI_SUCCESS, 0x300},
      {EfiPciIoAttributeOperationSet, 0, EFI_SUCCESS, 0},
  };
  for (const Step &S : Steps) {
    EXPECT_EQ(PciIo_->Attributes(PciIo_, S.Operation, S.Attributes, nullptr), S.Status)
        << std::hex << S.Attributes;
    EXPECT_EQ(Model.CurrentAttributes(), S.After) << std::hex << S.Attributes;
  }
  UINT64 Value = 0;
  ASSERT_EQ(PciIo_->Attributes(PciIo_, EfiPciIoAttributeOperationSupported, 0, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, tx410::TX410_DEFAULT_SUPPORTED_ATTRIBUTES) << "held elsewhere, still supported";

  // Once nothing is held elsewhere, the request refused in the first step is granted.
  Model.SetAttributesHeldElsewhere(0);
  EXPECT_EQ(PciIo_->Attributes(PciIo_, EfiPciIoAttributeOperationEnable, 0x718, nullptr), EFI_SUCCESS);
}

TEST_F(PciIoTest, GetBarAttributesDescribesTheRealFrameBufferInPool) {
  const size_t BlocksBefore = Firmware_.OutstandingPoolBlocks();
  VOID *Resources = nullptr;
  UINT64 Supports = 0;
  ASSERT_EQ(PciIo_->GetBarAttributes(PciIo_, 0, &Supports, &Resources), EFI_SUCCESS);
  ASSERT_NE(Resources, nullptr);
  EXPECT_EQ(Firmware_.OutstandingPoolBlocks(), BlocksBefore + 1) << "the caller owns a pool buffer";

  // The descriptor is expected to give the address at which the test itself reaches the frame
  // buffer, so that a caller can draw through it.
  const UINT64 Base = (UINT64)(uintptr_t)Controller_.FrameBuffer();
  const UINT64 Length = 32 * MiB;
  // An ACPI QWORD address space descriptor: tag 0x8A, then the length 0x002B = 43, which is the
  // three bytes for type and flags and five 8-byte fields. With the 3 bytes before them and the
  // 2-byte end tag the list is 48 bytes.
  std::vector<UINT8> Expected = {0x8A, 0x2B, 0x00, 0x00, 0x00, 0x06};
  auto Put64 = [&Expected](UINT64 V) {
    for (int I = 0; I < 8; I++) {
      // Lowest byte first, as the descriptor is laid out in memory, whatever the order of the
      // host.
      Expected.push_back((UINT8)(V >> (8 * I)));
    }
  };
  Put64(32);                 // granularity
  Put64(Base);               // range minimum
  Put64(Base + Length - 1);  // range maximum
  Put64(0);                  // translation offset
  Put64(Length);             // length
  Expected.push_back(0x79);  // end tag
  Expected.push_back(0x00);
  const UINT8 *Bytes = static_cast<const UINT8 *>(Resources);
  EXPECT_EQ(std::vector<UINT8>(Bytes, Bytes + Expected.size()), Expected);
  FreePool(Resources);
  EXPECT_EQ(Firmware_.OutstandingPoolBlocks(), BlocksBefore);

  // BAR 1 is described the same way; there is no BAR 2.
  ASSERT_EQ(PciIo_->GetBarAttributes(PciIo_, 1, nullptr, &Resources), EFI_SUCCESS);
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Registers;
  // Copied out so that the fields can be read whatever the alignment of the pool buffer.
  std::memcpy(&Registers, Resources, sizeof(Registers));
  // The braces make a temporary, because the comparison takes its arguments by reference and a
  // field of a packed structure cannot be bound that way.
  EXPECT_EQ(UINT64{Registers.AddrLen}, MiB);
  EXPECT_EQ(UINT64{Registers.AddrRangeMin}, Controller_.Device().BarAddress(1));
  FreePool(Resources);
  EXPECT_EQ(PciIo_->GetBarAttributes(PciIo_, 2, &Supports, &Resources), EFI_UNSUPPORTED);
  EXPECT_EQ(PciIo_->GetBarAttributes(PciIo_, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The refused calls must not have left a pool block behind.
  EXPECT_EQ(Firmware_.OutstandingPoolBlocks(), BlocksBefore);
}

TEST_F(PciIoTest, GetBarAttributesWithoutPoolLeavesResourcesAlone) {
  Firmware_.SetPoolExhausted(true);
  // A marker that is compared and not followed: a failed call must not even set the pointer to
  // null.
  VOID *Resources = reinterpret_cast<VOID *>(0x1234);
  EXPECT_EQ(PciIo_->GetBarAttributes(PciIo_, 0, nullptr, &Resources), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Resources, reinterpret_cast<VOID *>(0x1234));
  Firmware_.SetPoolExhausted(false);
}

TEST_F(PciIoTest, EveryCallIsCountedAndTheNthCanFail) {
  tx410::Tx410PciIo &Model = Controller_.PciIoModel();
  UINT32 Word = 0x5555;
  UINT64 Value;
  // The elements of a braced list are evaluated from left to right, so the calls are numbered 1 to
  // 4 in the order written.
  auto Run = [&]() {
    return std::vector<EFI_STATUS>{
        PciIo_->Pci.Read(PciIo_, EfiPciIoWidthUint32, 0, 1, &Word),
        PciIo_->Attributes(PciIo_, EfiPciIoAttributeOperationSupported, 0, &Value),
        PciIo_->Mem.Write(PciIo_, EfiPciIoWidthUint32, 1, 0x100, 1, &Word),
        PciIo_->Mem.Read(PciIo_, EfiPciIoWidthUint32, 0, 0, 1, &Word),
    };
  };
  const std::vector<EFI_STATUS> Clean = Run();
  EXPECT_EQ(Clean, std::vector<EFI_STATUS>(4, EFI_SUCCESS));
  EXPECT_EQ(Model.CallCount(), 4u);
  EXPECT_EQ(Model.CallCount(PciIoOperation::AttributesSupported), 1u);

  for (UINT64 Nth = 1; Nth <= 4; Nth++) {
    // The number counts from this call on, not from the start of the test, so 1 to 4 pick out one
    // call of the next Run although others went before.
    Model.FailNthCall(Nth, EFI_DEVICE_ERROR);
    std::vector<EFI_STATUS> Want(4, EFI_SUCCESS);
    Want[Nth - 1] = EFI_DEVICE_ERROR;
    EXPECT_EQ(Run(), Want) << "call " << Nth;
  }
  // One failure in each of the four rounds.
  EXPECT_EQ(Model.InjectedFailureCount(), 4u);
  EXPECT_EQ(Run(), Clean) << "a failure is injected once";

  // A failed call does nothing.
  Controller_.Device().PokeRegister(0x100, 0);
  Word = 0x77;
  Model.FailNthCall(1, EFI_DEVICE_ERROR);
  EXPECT_EQ(PciIo_->Mem.Write(PciIo_, EfiPciIoWidthUint32, 1, 0x100, 1, &Word), EFI_DEVICE_ERROR);
  EXPECT_EQ(Controller_.Device().PeekRegister(0x100), 0u);
}

TEST_F(PciIoTest, AnOperationCanFailAfterSomeCallsForSomeTimes) {
  tx410::Tx410PciIo &Model = Controller_.PciIoModel();
  UINT32 Word = 0;
  auto ReadBar = [&](UINT8 Bar) { return PciIo_->Mem.Read(PciIo_, EfiPciIoWidthUint32, Bar, 0, 1, &Word); };

  // Skip one BAR 1 read, fail the next two, then let them through again.
  Model.FailOperation(PciIoOperation::MemRead, EFI_TIMEOUT, 1, 1, 2);
  // The BAR 0 read in between neither fails nor counts as the skipped one, so the second and third
  // BAR 1 reads time out and the fourth passes.
  const std::vector<EFI_STATUS> Got = {ReadBar(1), ReadBar(0), ReadBar(1), ReadBar(1), ReadBar(1)};
  EXPECT_EQ(Got, (std::vector<EFI_STATUS>{EFI_SUCCESS, EFI_SUCCESS, EFI_TIMEOUT, EFI_TIMEOUT, EFI_SUCCESS}));

  // Without a limit the operation fails until cancelled; the attribute operations are apart.
  Model.FailOperation(PciIoOperation::AttributesEnable, EFI_UNSUPPORTED);
  UINT64 Value;
  for (int I = 0; I < 3; I++) {
    EXPECT_EQ(PciIo_->Attributes(PciIo_, EfiPciIoAttributeOperationEnable, 0x200, nullptr), EFI_UNSUPPORTED);
  }
  // Get is an operation of its own and still works; the 0 it returns shows that the failed enables
  // set nothing.
  EXPECT_EQ(PciIo_->Attributes(PciIo_, EfiPciIoAttributeOperationGet, 0, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0u);
  Model.CancelFailures();
  EXPECT_EQ(PciIo_->Attributes(PciIo_, EfiPciIoAttributeOperationEnable, 0x200, nullptr), EFI_SUCCESS);
}

TEST_F(PciIoTest, CopyMemMovesOverlappingRangesAsThroughABuffer) {
  UINT8 *Fb = Controller_.FrameBuffer();
  for (int I = 0; I < 16; I++) {
    Fb[I] = (UINT8)I;
  }
  // Moves bytes 0 to 7 up by 4, so source and destination share bytes 4 to 7. Copying word by word
  // from the front would read the second word after it had been overwritten, and give 0 to 3 three
  // times.
  ASSERT_EQ(PciIo_->CopyMem(PciIo_, EfiPciIoWidthUint32, 0, 4, 0, 0, 2), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINT8>(Fb, Fb + 12), (std::vector<UINT8>{0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 7}));
  // Eight bytes at 4 before the end: here the destination is out of range while the source is
  // fine.
  EXPECT_EQ(PciIo_->CopyMem(PciIo_, EfiPciIoWidthUint32, 0, 32 * MiB - 4, 0, 0, 2), EFI_UNSUPPORTED);
  // A copy has no single element to repeat, so a fill width is a bad parameter and not a range
  // error.
  EXPECT_EQ(PciIo_->CopyMem(PciIo_, EfiPciIoWidthFillUint32, 0, 4, 0, 0, 2), EFI_INVALID_PARAMETER);

  // Between register file words, overlapping upwards.
  tx410::Tx410Device &Device = Controller_.Device();
  Device.PokeRegister(0x200, 0xA);
  Device.PokeRegister(0x204, 0xB);
  ASSERT_EQ(PciIo_->CopyMem(PciIo_, EfiPciIoWidthUint32, 1, 0x204, 1, 0x200, 2), EFI_SUCCESS);
  // A copy from the front would have left 0xA in both words.
  EXPECT_EQ(Device.PeekRegister(0x204), 0xAu);
  EXPECT_EQ(Device.PeekRegister(0x208), 0xBu);
}

TEST_F(PciIoTest, LocationAndSimpleMembers) {
  // None of the expected numbers is 9, so a value that was not written is noticed.
  UINTN Segment = 9, Bus = 9, Dev = 9, Function = 9;
  ASSERT_EQ(PciIo_->GetLocation(PciIo_, &Segment, &Bus, &Dev, &Function), EFI_SUCCESS);
  EXPECT_EQ((std::vector<UINTN>{Segment, Bus, Dev, Function}), (std::vector<UINTN>{0, 0, 2, 0}));
  EXPECT_EQ(PciIo_->GetLocation(PciIo_, nullptr, &Bus, &Dev, &Function), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PciIo_->Flush(PciIo_), EFI_SUCCESS);
  UINT64 Result = 0;
  Controller_.Device().PokeRegister(0x68, 0x6);
  // Waits until the word masked with 0x2 equals 0x2: 0x6 & 0x2 matches at once. The result is the
  // whole word 0x6, not the masked part.
  EXPECT_EQ(PciIo_->PollMem(PciIo_, EfiPciIoWidthUint32, 1, 0x68, 0x2, 0x2, 10, &Result), EFI_SUCCESS);
  EXPECT_EQ(Result, 0x6u);
  // 0x6 & 0x1 is 0 and nothing changes the register meanwhile, so the wait runs out.
  EXPECT_EQ(PciIo_->PollMem(PciIo_, EfiPciIoWidthUint32, 1, 0x68, 0x1, 0x1, 10, &Result), EFI_TIMEOUT);
}

}  // namespace
