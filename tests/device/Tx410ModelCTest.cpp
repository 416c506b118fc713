// The C seam the QEMU device reaches the model through: identity, register behaviour, the
// clock, the decoded geometry and sink mode, their agreement, the change flag, and what its
// trace events report (HDMI core accesses, register names).
#include <gtest/gtest.h>

#include <vector>

#include "Tx410ModelC.h"

namespace {

// Builds a model in memory the test owns, writes and reads registers by their BAR 1 offset, and
// compares what the model's query functions report. Mode0 programs the 640 x 480 picture that the
// geometry, clock, fault and line span tests start from. Time comes from a callback that returns a
// variable of the test, so a test chooses the moment at which a register is sampled. The decoded
// geometry is a snapshot to be fetched again after a register write, while the HDMI report and the
// change flag describe earlier accesses, so the order of calls matters.
constexpr uint64_t kEnableControl = 0x000068, kPllControl = 0x000078, kDc0Control = 0x080000;
constexpr uint64_t kDc0Stride = 0x080008, kDc0HTotal = 0x08000C, kDc0VTotal = 0x080014;
constexpr uint64_t kDc0VSync = 0x080018, kPalette = 0x080C00, kHdmiPort = 0x0800C0;
constexpr uint64_t kVsyncStatus = 0x01003C;
constexpr uint32_t kVsyncPollWord = 0x000FFFFD, kVsyncFlag = 0x8, kDc0VsyncBit = 0x800;

// Chip is created from the memory of both vectors, so they must be filled before the constructor
// body runs and must not be resized while Chip is in use. A copy of this struct would carry a Chip
// made from the buffers of the first.
struct Model {
  Model() : FrameBuffer(32u << 20), Storage(tx410_model_storage_size()) {
    Chip = tx410_model_create(Storage.data(), FrameBuffer.data(), FrameBuffer.size());
  }
  void Write(uint64_t Offset, uint32_t Value) { tx410_model_write32(Chip, Offset, Value); }
  uint32_t Read(uint64_t Offset) { return tx410_model_read32(Chip, Offset); }
  // Mode 0 as a mode set leaves the channel: 640 x 480, 800 x 525 total, running.
  void Mode0() {
    Write(kPllControl, 0x08E19110);
    // Both halves hold 0x0A00 = 2560 bytes, a line of 640 pixels of 4 bytes.
    Write(kDc0Stride, 0x0A000A00);
    // Sizes are stored less one: 0x31F = 799 gives the total of 800 and 0x27F = 639 the 640 active
    // pixels. DC0_VTOTAL below packs 0x20C = 524 and 0x1DF = 479 the same way, for 525 and 480
    // lines.
    Write(kDc0HTotal, 0x031F027F);
    Write(kDc0VTotal, 0x020C01DF);
    Write(kDc0VSync, 0x000201E9);
    Write(kEnableControl, 0x2);
    // The control word comes last, so the channel starts with its timing already in place.
    Write(kDc0Control, 0x2F007106);
  }
  std::vector<uint8_t> FrameBuffer;
  std::vector<uint8_t> Storage;
  Tx410Model *Chip;
};

TEST(ModelC, IdentifiesAsTheTx410WithItsTwoBars) {
  Tx410ModelIdentity Id;
  tx410_model_identity(&Id);
  EXPECT_EQ(Id.vendor_id, 0x1E5C);
  EXPECT_EQ(Id.device_id, 0x0410);
  EXPECT_EQ(Id.class_code, 0x030000u);
  EXPECT_EQ(Id.frame_buffer_size, 32ull << 20);
  EXPECT_EQ(Id.register_file_size, 1ull << 20);
}

TEST(ModelC, RegistersBehaveAsTheModelsIncludingTheHdmiPort) {
  Model M;
  // The port word carries the register index in bits 0 to 7, the value in bits 8 to 15, the write
  // strobe in bit 16 and the read strobe in bit 17.
  M.Write(kHdmiPort, 0x00012217);  // write strobe: HDMI register 0x17 = 0x22
  M.Write(kHdmiPort, 0x00002217);
  M.Write(kHdmiPort, 0x00020017);  // read strobe of 0x17
  M.Write(kHdmiPort, 0x00000017);
  // The last word written had a zero value byte, so the 0x22 must have come back from the HDMI
  // register.
  EXPECT_EQ(M.Read(kHdmiPort), 0x00002217u);
  M.Write(0x088040, 0xDEADBEEF);
  EXPECT_EQ(M.Read(0x088040), 0xDEADBEEFu);
  // Outside BAR 1 or unaligned: all ones, and nothing is written.
  M.Write(1ull << 20, 0x12345678);
  M.Write(0x088041, 0x12345678);
  EXPECT_EQ(M.Read(1ull << 20), 0xFFFFFFFFu);
  EXPECT_EQ(M.Read(0x088041), 0xFFFFFFFFu);
  // Had the unaligned write been rounded down to its word, 0x12345678 would show here.
  EXPECT_EQ(M.Read(0x088040), 0xDEADBEEFu);
}

// What the QEMU device's trace events report of an access through HDMI_PORT: the write strobe
// writes a core register, the read after a read strobe reads one, anything else none.
TEST(ModelC, ReportsTheHdmiCoreAccessOfTheLatestBar1Access) {
  Model M;
  // The steps share one model and build on each other: the read strobe stays armed across the
  // DC0_STRIDE write, the first read uses it up, and the second read therefore reports nothing.
  struct Step {
    const char *Name;
    bool Write;
    uint64_t Offset;
    uint32_t Value;
    Tx410ModelHdmiAccess Hdmi;
  } const Steps[] = {
      {"write strobe", true, kHdmiPort, 0x00012217, {1, 1, 0x17, 0x22}},
      {"the value alone", true, kHdmiPort, 0x00002217, {0, 0, 0, 0}},
      {"read strobe", true, kHdmiPort, 0x00020017, {0, 0, 0, 0}},
      {"another register in between", true, kDc0Stride, 0x0A000A00, {0, 0, 0, 0}},
      {"the read after the strobe", false, kHdmiPort, 0, {1, 0, 0x17, 0x22}},
      {"a second read", false, kHdmiPort, 0, {0, 0, 0, 0}},
      {"both strobes", true, kHdmiPort, 0x00035531, {1, 1, 0x31, 0x55}},
      {"the read they armed", false, kHdmiPort, 0, {1, 0, 0x31, 0x55}},
      {"outside BAR 1", true, 1ull << 20, 0x00012217, {0, 0, 0, 0}},
  };
  for (const Step &S : Steps) {
    if (S.Write) {
      M.Write(S.Offset, S.Value);
    } else {
      M.Read(S.Offset);
    }
    // The nines show up in the comparison if the call leaves a field unwritten, which matters for
    // the steps that expect zeros.
    Tx410ModelHdmiAccess Hdmi = {9, 9, 9, 9};
    tx410_model_last_hdmi_access(M.Chip, &Hdmi);
    EXPECT_EQ(Hdmi.made, S.Hdmi.made) << S.Name;
    EXPECT_EQ(Hdmi.write, S.Hdmi.write) << S.Name;
    EXPECT_EQ(Hdmi.index, S.Hdmi.index) << S.Name;
    EXPECT_EQ(Hdmi.value, S.Hdmi.value) << S.Name;
  }
}

TEST(ModelC, NamesRegistersAsTheMapDoes) {
  struct Case {
    bool Hdmi;
    // A byte offset in BAR 1, or an HDMI register index when Hdmi is set.
    uint64_t Place;
    // The size the function is told, which may be less than the real 32 bytes: 8 leaves room for
    // the seven characters of "DC0_PAL" and the terminator, 1 for the terminator alone.
    size_t Size;
    const char *Name;
  } const Cases[] = {
      {false, kDc0Control, 32, "DC0_CONTROL"},
      {false, kVsyncStatus, 32, "VSYNC_STATUS"},
      {false, kPalette + 5 * 4, 32, "DC0_PALETTE[5]"},
      {false, kPalette + 255 * 4, 32, "DC0_PALETTE[255]"},
      {false, kPalette + 256 * 4, 32, "-"},
      {false, 0x000004, 32, "-"},
      {false, kDc0Control + 2, 32, "-"},
      {true, 0x31, 32, "HTOTAL_LOW"},
      {true, 0x63, 32, "INFOFRAME_BYTE[3]"},
      {true, 0x00, 32, "-"},
      {true, 0x100, 32, "-"},
      {false, kPalette + 123 * 4, 8, "DC0_PAL"},  // cut short, still ended
      {false, kDc0Control, 1, ""},
  };
  for (const Case &C : Cases) {
    char Name[32];
    // Filling with a visible character means that a terminator found later was put there by the
    // call.
    __builtin_memset(Name, 'x', sizeof(Name));
    if (C.Hdmi) {
      tx410_model_hdmi_register_name((uint32_t)C.Place, Name, C.Size);
    } else {
      tx410_model_bar1_register_name(C.Place, Name, C.Size);
    }
    EXPECT_STREQ(Name, C.Name) << std::hex << C.Place;
  }
}

TEST(ModelC, TheClockDrivesTheVerticalSyncBit) {
  Model M;
  uint64_t Now = 0;
  // The callback gets the address of Now, so assigning Now moves the model's time without another
  // call; Now must stay alive as long as the model may ask for the time.
  tx410_model_set_clock(
      M.Chip, [](void *C) { return *static_cast<uint64_t *>(C); }, &Now);
  M.Mode0();
  EXPECT_EQ(M.Read(kDc0Control) & 0x800, 0u);
  // A line lasts 800 / 25174987 s, about 31.78 us, so 15.6 ms is 490.9 lines after the start.
  Now = 15600000;  // line 490 of the frame: the pulse
  EXPECT_EQ(M.Read(kDc0Control) & 0x800, 0x800u);
}

// The QEMU device's fault controls: each part of a dead chip on its own, switched while the
// channel runs, and a chip that answers again as it did. Bit 11 is sampled in the pulse (line
// 490 of mode 0) and outside it.
TEST(ModelC, FaultsSilenceTheStatusFlagAndHoldTheVerticalSyncEachOnItsOwn) {
  Model M;
  uint64_t Now = 0;
  tx410_model_set_clock(
      M.Chip, [](void *C) { return *static_cast<uint64_t *>(C); }, &Now);
  M.Mode0();
  // The poll word has to be written before the read, since the flag is looked for as the answer to
  // that write.
  auto FlagAfterPoll = [&] {
    M.Write(kVsyncStatus, kVsyncPollWord);
    return (M.Read(kVsyncStatus) & kVsyncFlag) != 0;
  };
  auto BitAt = [&](uint64_t Nanoseconds) {
    Now = Nanoseconds;
    return (M.Read(kDc0Control) & kDc0VsyncBit) != 0;
  };
  struct Case {
    const char *Name;
    Tx410ModelFaults Faults;
    bool Flag, Pulses;
  } const Cases[] = {
      {"status flag never sets", {1, 0}, false, true},
      {"vertical sync stuck", {0, 1}, true, false},
      {"both", {1, 1}, false, false},
      {"healthy again", {0, 0}, true, true},
  };
  // The cases run on one model without a new mode set, so the last one proves that clearing the
  // faults undoes the earlier ones.
  for (const Case &C : Cases) {
    tx410_model_set_faults(M.Chip, &C.Faults);
    EXPECT_EQ(FlagAfterPoll(), C.Flag) << C.Name;
    EXPECT_EQ(BitAt(15600000), C.Pulses) << C.Name;
    // 1 ms is about 31 lines into the frame, far from the pulse, so the bit is clear with or
    // without the fault.
    EXPECT_FALSE(BitAt(1000000)) << C.Name;
  }
  // A stuck signal stays stuck when the clock is given again (as a reset of the owner does).
  const Tx410ModelFaults Stuck = {0, 1};
  tx410_model_set_faults(M.Chip, &Stuck);
  tx410_model_set_clock(
      M.Chip, [](void *C) { return *static_cast<uint64_t *>(C); }, &Now);
  EXPECT_FALSE(BitAt(15600000));
}

TEST(ModelC, GeometryOfMode0) {
  Model M;
  M.Mode0();
  Tx410ModelGeometry G;
  tx410_model_geometry(M.Chip, &G);
  EXPECT_EQ(G.channel_on, 1u);
  EXPECT_EQ(G.width, 640u);
  EXPECT_EQ(G.height, 480u);
  EXPECT_EQ(G.pitch_bytes, 2560u);
  EXPECT_EQ(G.format, 2u);
  EXPECT_EQ(G.bytes_per_pixel, 4u);
  EXPECT_EQ(G.horizontal_total, 800u);
  EXPECT_EQ(G.vertical_total, 525u);
  // 25174987 Hz over 800 x 525 = 420000 pixels per frame is 59.940 Hz.
  EXPECT_EQ(G.frame_rate_millihz, 59940u);
  M.Write(kDc0Control, 0xCF007006);  // switched off
  tx410_model_geometry(M.Chip, &G);
  EXPECT_EQ(G.channel_on, 0u);
}

TEST(ModelC, ModesAgreeOnActiveSizeAndTotalsWhileTheChannelIsOn) {
  const Tx410ModelGeometry On = {1, 640, 480, 2560, 2, 4, 800, 525, 25174987, 59940};
  Tx410ModelGeometry Off = On;
  Off.channel_on = 0;
  // A channel that is off agrees even with an empty sink mode, while the same empty sink is a
  // mismatch once the channel is on.
  struct Case {
    const char *Name;
    Tx410ModelGeometry Geometry;
    Tx410ModelSinkMode Sink;
    int Agree;
  } const Cases[] = {
      {"the same mode", On, {1, 640, 480, 800, 525, 25174987, 59940}, 1},
      {"another active size", On, {1, 800, 600, 800, 525, 25174987, 59940}, 0},
      {"another horizontal total", On, {1, 640, 480, 1056, 525, 25174987, 59940}, 0},
      {"another vertical total", On, {1, 640, 480, 800, 628, 25174987, 59940}, 0},
      {"no valid sink timing", On, {0, 0, 0, 0, 0, 0, 0}, 0},
      {"channel off", Off, {0, 0, 0, 0, 0, 0, 0}, 1},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(tx410_model_modes_agree(&C.Geometry, &C.Sink), C.Agree) << C.Name;
  }
}

TEST(ModelC, TheChangeFlagFollowsWritesToWhatThePictureIsDecodedFrom) {
  Model M;
  struct Case {
    const char *Name;
    uint64_t Offset;
    int Changes;
  } const Cases[] = {
      {"DC0_CONTROL", kDc0Control, 1},  {"DC0_STRIDE", kDc0Stride, 1},
      {"DC0_HTOTAL", kDc0HTotal, 1},    {"DC0_VTOTAL", kDc0VTotal, 1},
      {"palette entry 0", kPalette, 1}, {"palette entry 255", kPalette + 1020, 1},
      {"PLL_CONTROL", kPllControl, 0},  {"past the palette", kPalette + 1024, 0},
      {"HDMI_PORT", kHdmiPort, 0},
  };
  // The first result is ignored because this test makes no claim about a new model; the call just
  // brings the flag to a known state.
  tx410_model_take_display_change(M.Chip);
  EXPECT_EQ(tx410_model_take_display_change(M.Chip), 0);
  for (const Case &C : Cases) {
    M.Write(C.Offset, 0x12);
    EXPECT_EQ(tx410_model_take_display_change(M.Chip), C.Changes) << C.Name;
    // Taking the flag clears it, so a second take must give 0 even after a write that counted.
    EXPECT_EQ(tx410_model_take_display_change(M.Chip), 0) << C.Name;
  }
}

TEST(ModelC, LineSpansAreTheFetchedBytesClippedToBarZero) {
  Model M;
  M.Mode0();
  M.Write(kDc0Stride, 0x3FFF3FFF);  // 16383 bytes per line: line 2048 starts past 32 MiB
  Tx410ModelGeometry G;
  tx410_model_geometry(M.Chip, &G);
  struct Case {
    uint32_t Line;
    uint64_t Offset, Length;
  } const Cases[] = {
      {0, 0, 2560},
      {1, 16383, 2560},
      {479, 479ull * 16383, 2560},
      {480, 0, 0},
  };
  for (const Case &C : Cases) {
    uint64_t Offset = 1, Length = 1;
    tx410_model_line_span(M.Chip, &G, C.Line, &Offset, &Length);
    EXPECT_EQ(Offset, C.Offset) << "line " << C.Line;
    EXPECT_EQ(Length, C.Length) << "line " << C.Line;
  }
  M.Write(kDc0VTotal, 0x0FFF0FFF);  // 4096 lines
  tx410_model_geometry(M.Chip, &G);
  uint64_t Offset = 0, Length = 0;
  tx410_model_line_span(M.Chip, &G, 2048, &Offset, &Length);  // starts at 33552384
  EXPECT_EQ(Offset + Length, 32ull << 20);
  EXPECT_EQ(Length, (32ull << 20) - 2048ull * 16383);
  tx410_model_line_span(M.Chip, &G, 2049, &Offset, &Length);
  EXPECT_EQ(Length, 0u);
}

}  // namespace
