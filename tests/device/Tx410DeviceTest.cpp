// The register behaviour the driver relies on: the HDMI core behind its port, the
// vertical-sync bits, and the trace of what happened.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "Tx410Device.h"
#include "Tx410Registers.h"

namespace {

using tx410::TraceKind;
using tx410::Tx410Device;
using tx410::Tx410TraceRecord;

// Byte offsets in BAR 1. A word written to HDMI_PORT carries the HDMI register index in bits 0-7,
// the data byte in bits 8-15, the write strobe in bit 16 and the read strobe in bit 17.
constexpr UINT64 HDMI_PORT = 0x0800C0;
constexpr UINT64 HDMI_CONTROL = 0x0800C4;
constexpr UINT64 ENABLE_CONTROL = 0x000068;
constexpr UINT64 DC0_CONTROL = 0x080000;
constexpr UINT64 VSYNC_STATUS = 0x01003C;

// Every test gets a new device over a zeroed frame buffer of 4096 bytes. The device is handed a
// pointer to that memory, so FrameBuffer_ is declared before Device_ and is destroyed after it.
class DeviceTest : public ::testing::Test {
 protected:
  DeviceTest() : FrameBuffer_(kFrameBufferSize), Device_(new Tx410Device()) {
    Device_->Initialize(tx410::Tx410Identity{}, FrameBuffer_.data(), kFrameBufferSize);
  }
  static constexpr UINT64 kFrameBufferSize = 4096;

  UINT32 Read(UINT64 Offset) {
    UINT32 Value = 0;
    Device_->MemRead(1, EfiPciIoWidthUint32, Offset, 1, &Value);
    return Value;
  }
  void Write(UINT64 Offset, UINT32 Value) { Device_->MemWrite(1, EfiPciIoWidthUint32, Offset, 1, &Value); }
  // Reads one at a time, because a read can change what the next one returns: reads of DC0_CONTROL
  // advance the vertical-sync frame.
  std::vector<UINT32> ReadMany(UINT64 Offset, int Times) {
    std::vector<UINT32> Out;
    for (int I = 0; I < Times; I++) {
      Out.push_back(Read(Offset));
    }
    return Out;
  }

  std::vector<UINT8> FrameBuffer_;
  std::unique_ptr<Tx410Device> Device_;
};

TEST_F(DeviceTest, PlainRegistersReadBackWhatWasWritten) {
  Write(0x00006C, 0x08E19110);
  Write(0x088040, 0xDEADBEEF);
  Write(HDMI_CONTROL, 0x2D);
  Write(HDMI_CONTROL, 0x21);
  EXPECT_EQ(Read(0x00006C), 0x08E19110u);
  EXPECT_EQ(Read(0x088040), 0xDEADBEEFu);
  EXPECT_EQ(Read(HDMI_CONTROL), 0x21u);  // the last value written
  EXPECT_EQ(Device_->PeekRegister(0x088040), 0xDEADBEEFu);
}

// The port words the driver's HDMI write and read send, and what the core does with them.
TEST_F(DeviceTest, HdmiWriteStrobeStoresTheDataByte) {
  struct Case {
    std::vector<UINT32> Words;
    UINT8 Index;
    UINT8 Expected;
  };
  // 0x00012217 has bit 16 set, data 0x22 and index 0x17, so 0x22 is stored at 0x17. 0xFFFE1234 has
  // bit 17 set but bit 16 clear, so index 0x34 keeps its 0.
  const Case Cases[] = {
      {{0x00012217, 0x00002217}, 0x17, 0x22},  // strobe raised, then dropped
      {{0x00002217}, 0x17, 0x00},              // no strobe: nothing stored
      {{0x00010E56, 0x00000E56, 0x00010F56}, 0x56, 0x0F},
      {{0x000100FF}, 0xFF, 0x00},
      {{0x0001ABFF}, 0xFF, 0xAB},
      {{0xFFFE1234}, 0x34, 0x00},  // bits above 17 set but no write strobe
  };
  for (const Case &C : Cases) {
    // Clears what the case before stored. Without it the second case would still find the first
    // one's 0x22 at index 0x17.
    Device_->Initialize(tx410::Tx410Identity{}, FrameBuffer_.data(), kFrameBufferSize);
    for (UINT32 Word : C.Words) {
      Write(HDMI_PORT, Word);
    }
    EXPECT_EQ(Device_->PeekHdmi(C.Index), C.Expected) << "index " << (int)C.Index;
  }
}

TEST_F(DeviceTest, HdmiReadStrobeMakesTheNextPortReadReturnTheRegister) {
  Device_->PokeHdmi(0x45, 0x1F);
  Write(HDMI_PORT, 0x00020045);
  Write(HDMI_PORT, 0x00000045);  // dropping the strobe keeps the read pending
  // The answer has the register's value in bits 8-15 above the index: 0x1F and 0x45 give 0x1F45.
  // Once that read is used up, the port returns the last word written to it.
  EXPECT_EQ(Read(HDMI_PORT), 0x00001F45u);
  EXPECT_EQ(Read(HDMI_PORT), 0x00000045u) << "only the next read returns the register";

  // A write strobe, then a read of the same register through the port.
  Write(HDMI_PORT, 0x00019A60);
  // The word before stored 0x9A at index 0x60, and this one asks for it back, so the two strobes
  // are shown to reach the same register.
  Write(HDMI_PORT, 0x00020060);
  EXPECT_EQ(Read(HDMI_PORT), 0x00009A60u);
}

// DC0_CONTROL bit 11 runs only while ENABLE_CONTROL bit 1 and DC0_CONTROL bit 8 are set.
TEST_F(DeviceTest, VsyncBitTogglesPerFrameOfReadsWhileTheChannelRuns) {
  // Four reads make a frame, the first half with bit 11 low and the second half with it high. Bit
  // 11 is 0x800, which turns 0x20000104 into 0x20000904, and eight reads cover two whole frames.
  Device_->SetVsyncReadsPerFrame(4);
  Write(ENABLE_CONTROL, 0x2);
  Write(DC0_CONTROL, 0x20000104);
  const std::vector<UINT32> Expected = {0x20000104, 0x20000104, 0x20000904, 0x20000904,
                                        0x20000104, 0x20000104, 0x20000904, 0x20000904};
  EXPECT_EQ(ReadMany(DC0_CONTROL, 8), Expected);

  Device_->SetVsyncReadsPerFrame(5);  // odd: two low reads, three high
  // The sixth value is low again because it is the first read of the next frame.
  const std::vector<UINT32> Odd = {0x20000104, 0x20000104, 0x20000904, 0x20000904, 0x20000904, 0x20000104};
  EXPECT_EQ(ReadMany(DC0_CONTROL, 6), Odd);
}

TEST_F(DeviceTest, VsyncBitReadsAsStoredWhenNotRunningOrStuck) {
  struct Case {
    const char *Name;
    UINT32 Enable;
    UINT32 Control;
    tx410::VsyncSignal Signal;
  };
  const Case Cases[] = {
      {"wait disabled", 0x0, 0x00000900, tx410::VsyncSignal::Toggling},
      {"channel bit 8 clear", 0x2, 0x00000800, tx410::VsyncSignal::Toggling},
      {"stuck high", 0x2, 0x00000900, tx410::VsyncSignal::Stuck},
      {"stuck low", 0x2, 0x00000100, tx410::VsyncSignal::Stuck},
  };
  for (const Case &C : Cases) {
    Device_->Initialize(tx410::Tx410Identity{}, FrameBuffer_.data(), kFrameBufferSize);
    // With two reads per frame a running bit would change on every read, so six equal values show
    // that it stands still. Initialize comes first, so the settings made here belong to this case
    // alone.
    Device_->SetVsyncReadsPerFrame(2);
    Device_->SetVsyncSignal(C.Signal);
    Write(ENABLE_CONTROL, C.Enable);
    Write(DC0_CONTROL, C.Control);
    // The bit is not forced low when the channel is not running: a stored 0x900 reads back with
    // bit 11 still set.
    EXPECT_EQ(ReadMany(DC0_CONTROL, 6), std::vector<UINT32>(6, C.Control)) << C.Name;
  }
}

TEST_F(DeviceTest, VsyncStatusFlagAnswersThePollWord) {
  Write(VSYNC_STATUS, 0x00000008);
  EXPECT_EQ(Read(VSYNC_STATUS) & 0x8, 0u) << "set only by the poll word";
  // The poll word has bit 3 set itself, so the flag shows as the whole word read back unchanged.
  // The acknowledge, 0x8, also has bit 3 set but reads back as 0.
  Write(VSYNC_STATUS, 0x000FFFFD);
  EXPECT_EQ(Read(VSYNC_STATUS), 0x000FFFFDu);
  EXPECT_EQ(Read(VSYNC_STATUS), 0x000FFFFDu) << "stays set until the acknowledge";
  Write(VSYNC_STATUS, 0x00000008);
  EXPECT_EQ(Read(VSYNC_STATUS), 0x00000000u);

  Device_->SetVsyncStatusFlag(tx410::VsyncStatusFlag::NeverSets);
  Write(VSYNC_STATUS, 0x000FFFFD);
  // 0x000FFFFD without bit 3 is 0x000FFFF5. The other bits still read as written.
  EXPECT_EQ(Read(VSYNC_STATUS), 0x000FFFF5u) << "bit 3 never reads 1";
}

TEST_F(DeviceTest, BackdoorHasNoSideEffects) {
  // One low read and one high read make a frame. A single peek that counted as a read would make
  // the first real read below return 0x900 instead of 0x100.
  Device_->SetVsyncReadsPerFrame(2);
  Device_->PokeRegister(ENABLE_CONTROL, 0x2);
  Device_->PokeRegister(DC0_CONTROL, 0x100);
  // Through MemWrite this word would store 0x33 at index 0x44, because bit 16 is set. A poke only
  // places the word in the register.
  Device_->PokeRegister(HDMI_PORT, 0x00013344);
  EXPECT_EQ(Device_->PeekHdmi(0x44), 0u) << "a poked strobe does nothing";
  EXPECT_EQ(Device_->PeekRegister(DC0_CONTROL), 0x100u);
  EXPECT_EQ(Device_->PeekRegister(DC0_CONTROL), 0x100u);
  EXPECT_EQ(Read(DC0_CONTROL), 0x100u) << "peeks did not advance the frame";
  EXPECT_EQ(Read(DC0_CONTROL), 0x900u);
}

// A device that takes over another's chip state answers every read as that one would: the
// registers, a pending HDMI read, the vertical-sync phase and the status flag come along.
TEST_F(DeviceTest, CopiedChipStateAnswersLikeTheOriginal) {
  // Six reads per frame are three low and three high. One is spent before the copy, so the four
  // later reads must give low, low, high, high. A copy that restarted the frame would give a third
  // low one.
  Device_->SetVsyncReadsPerFrame(6);
  Write(ENABLE_CONTROL, 0x2);
  Write(DC0_CONTROL, 0x20000104);
  Read(DC0_CONTROL);  // one read into the frame
  Device_->PokeHdmi(0x45, 0x1F);
  Write(HDMI_PORT, 0x00020045);
  Write(VSYNC_STATUS, 0x000FFFFD);
  Write(0x088040, 0xDEADBEEF);

  std::vector<UINT8> OtherFrame(kFrameBufferSize, 0x77);
  std::unique_ptr<Tx410Device> OtherDevice(new Tx410Device());
  Tx410Device &Other = *OtherDevice;
  Other.Initialize(tx410::Tx410Identity{}, OtherFrame.data(), kFrameBufferSize);
  Other.CopyChipStateFrom(*Device_);
  // These reads change the device: the one of HDMI_PORT uses up the pending read and those of
  // DC0_CONTROL advance the frame. Both devices must therefore get the same sequence, and each
  // gets it just once.
  auto ReadsOf = [](Tx410Device &D) {
    std::vector<UINT32> Out;
    for (UINT64 Offset :
         {HDMI_PORT, VSYNC_STATUS, (UINT64)0x088040, DC0_CONTROL, DC0_CONTROL, DC0_CONTROL, DC0_CONTROL}) {
      UINT32 Value = 0;
      D.MemRead(1, EfiPciIoWidthUint32, Offset, 1, &Value);
      Out.push_back(Value);
    }
    return Out;
  };
  EXPECT_EQ(ReadsOf(Other), ReadsOf(*Device_));
  EXPECT_EQ(Other.FrameBuffer(), OtherFrame.data()) << "the frame buffer stays its own";
  // Seven is the number of reads ReadsOf made on Other. The source's five writes and one read
  // before the copy are not counted in.
  EXPECT_EQ(Other.RegisterCallCount(), 7u) << "and so do the counters";
}

// Copied again after stores of every kind, or after the source itself changed, or from
// another device: every register equals the source's, whatever the copy chose to skip.
TEST_F(DeviceTest, CopyingAgainLeavesEveryRegisterAsTheSourceHasIt) {
  // Builds a source with values spread over the whole register file. Mixing the offset into the
  // seed makes the values differ from place to place and between the two sources, so a stale or
  // misplaced register shows up.
  auto Snapshot = [](UINT32 Seed) {
    std::unique_ptr<Tx410Device> D(new Tx410Device());
    D->Initialize(tx410::Tx410Identity{}, nullptr, 0);
    for (UINT64 Offset = 0; Offset < tx410::TX410_REGISTER_FILE_SIZE; Offset += 0x1F04) {
      D->PokeRegister(Offset, Seed ^ (UINT32)Offset);
    }
    return D;
  };
  // Compares every 32-bit word through the backdoor, which changes neither device, and reports the
  // first offset that differs.
  auto SameRegisters = [](const Tx410Device &A, const Tx410Device &B) {
    for (UINT64 Offset = 0; Offset < tx410::TX410_REGISTER_FILE_SIZE; Offset += 4) {
      if (A.PeekRegister(Offset) != B.PeekRegister(Offset))
        return testing::AssertionFailure() << "at " << Offset;
    }
    return testing::AssertionSuccess();
  };
  std::unique_ptr<Tx410Device> First = Snapshot(0x11111111), Second = Snapshot(0x22222222);
  const UINT64 Word = 0x0123456789ABCDEFull;
  struct Step {
    const char *What;
    std::function<void()> Change;
    Tx410Device *Source;
  };
  // The steps build on each other, since Device_ keeps its registers from one to the next. Their
  // order therefore matters: "nothing at all" repeats a copy with neither side changed, and "back
  // to the first" needs the other source just before it.
  const Step Steps[] = {
      {"first copy", [] {}, First.get()},
      {"32-bit stores on two pages", [&] { Write(0x00006C, 1), Write(0x088040, 2); }, First.get()},
      {"an unaligned 64-bit store across a page boundary",
       [&] { Device_->MemWrite(1, EfiPciIoWidthUint64, 0x1FFE, 1, &Word); }, First.get()},
      {"the backdoor", [&] { Device_->PokeRegister(0xFFFFC, 3); }, First.get()},
      {"nothing at all", [] {}, First.get()},
      {"the source changed", [&] { First->PokeRegister(0x40000, 4); }, First.get()},
      {"another source", [&] { Write(0x080000, 5); }, Second.get()},
      {"back to the first", [] {}, First.get()},
      {"a new start",
       [&] { Device_->Initialize(tx410::Tx410Identity{}, FrameBuffer_.data(), kFrameBufferSize); },
       First.get()},
  };
  for (const Step &S : Steps) {
    SCOPED_TRACE(S.What);
    // The change must come before the copy, which then has to undo the stores made to Device_ and
    // pick up those made to the source.
    S.Change();
    Device_->CopyChipStateFrom(*S.Source);
    EXPECT_TRUE(SameRegisters(*Device_, *S.Source));
  }
}

// Fixed-capacity trace buffer: what the firmware emulator records into.
TEST_F(DeviceTest, TraceRecordsAccessesAndDelaysInOrder) {
  Tx410TraceRecord Storage[8];
  Device_->SetTraceBuffer(Storage, 8, tx410::TraceOverflow::StopWhenFull);
  Write(HDMI_CONTROL, 0x11);  // before the trace is on: not recorded
  Device_->EnableTrace(true);
  Write(HDMI_PORT, 0x00012217);
  Device_->NoteDelay(1);
  Device_->PokeHdmi(0x45, 0x1F);  // backdoor: not recorded
  Write(HDMI_PORT, 0x00020045);
  EXPECT_EQ(Read(HDMI_PORT), 0x1F45u);
  const UINT32 Zero = 0;
  // A fill is one record however many elements it has: Count is 64 and Value is the pattern. It
  // covers 256 bytes, 0x100 to 0x1FF, so the read after it finds zeros.
  Device_->MemWrite(0, EfiPciIoWidthFillUint32, 0x100, 64, &Zero);
  UINT32 Pixels[2] = {};
  Device_->MemRead(0, EfiPciIoWidthUint32, 0x100, 2, Pixels);

  struct Expected {
    TraceKind Kind;
    UINT8 Bar;
    EFI_PCI_IO_PROTOCOL_WIDTH Width;
    UINT64 Offset;
    UINT64 Count;
    UINT64 Value;
  };
  // A read is recorded with the value it returned, here 0x1F45. A delay has its units in Count and
  // zeros for bar, offset and value.
  const Expected Want[] = {
      {TraceKind::Write, 1, EfiPciIoWidthUint32, HDMI_PORT, 1, 0x00012217},
      {TraceKind::Delay, 0, EfiPciIoWidthUint8, 0, 1, 0},
      {TraceKind::Write, 1, EfiPciIoWidthUint32, HDMI_PORT, 1, 0x00020045},
      {TraceKind::Read, 1, EfiPciIoWidthUint32, HDMI_PORT, 1, 0x1F45},
      {TraceKind::Write, 0, EfiPciIoWidthFillUint32, 0x100, 64, 0},
      {TraceKind::Read, 0, EfiPciIoWidthUint32, 0x100, 2, 0},
  };
  // This has to stop the test on a mismatch, because the loop below runs to TraceCount and would
  // index past the end of Want if there were more records.
  ASSERT_EQ(Device_->TraceCount(), sizeof(Want) / sizeof(Want[0]));
  for (UINTN I = 0; I < Device_->TraceCount(); I++) {
    const Tx410TraceRecord &Got = Device_->TraceAt(I);
    EXPECT_EQ(Got.Kind, Want[I].Kind) << I;
    EXPECT_EQ(Got.Bar, Want[I].Bar) << I;
    EXPECT_EQ(Got.Width, Want[I].Width) << I;
    EXPECT_EQ(Got.Offset, Want[I].Offset) << I;
    EXPECT_EQ(Got.Count, Want[I].Count) << I;
    EXPECT_EQ(Got.Value, Want[I].Value) << I;
  }
  EXPECT_EQ(Device_->TraceDropped(), 0u);
}

TEST_F(DeviceTest, FullTraceStopsOrWrapsAndCountsWhatIsLost) {
  for (tx410::TraceOverflow Overflow : {tx410::TraceOverflow::StopWhenFull, tx410::TraceOverflow::Ring}) {
    Tx410TraceRecord Storage[3];
    Device_->SetTraceBuffer(Storage, 3, Overflow);
    Device_->EnableTrace(true);
    // Five writes into three slots lose two in either mode. Stopping keeps the values 1, 2, 3 and
    // the ring keeps 3, 4, 5.
    for (UINT32 I = 1; I <= 5; I++) {
      Write(0x100, I);
    }
    ASSERT_EQ(Device_->TraceCount(), 3u);
    EXPECT_EQ(Device_->TraceDropped(), 2u);
    const bool Ring = Overflow == tx410::TraceOverflow::Ring;
    const UINT64 Oldest = Ring ? 3 : 1;  // a ring keeps the newest records
    for (UINTN I = 0; I < 3; I++) {
      // TraceAt counts from the oldest record kept, in a ring that has wrapped as well, so callers
      // need not know where the ring starts.
      EXPECT_EQ(Device_->TraceAt(I).Value, Oldest + I) << (Ring ? "ring " : "stop ") << I;
    }
    Device_->ClearTrace();
    EXPECT_EQ(Device_->TraceCount(), 0u);
    EXPECT_EQ(Device_->TraceDropped(), 0u);
  }
}

}  // namespace
