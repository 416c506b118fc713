// A chip that answers anything: every BAR 1 read of Start, SetMode and Blt returns the next
// 32-bit value of the input, and once they run out, one value for all the rest (all zeros,
// all ones as a card that has gone from the bus reads, or a value of the input's choice).
// Whatever the chip says, each operation must end within a bounded number of register
// accesses, asserted here, and no memory may be touched that is not the driver's.
//
// The bound: a mode set makes about 1,300 fixed accesses, up to 12 vertical-sync waits of
// at most 8,016 polls of three accesses each plus their status reads, and its status polls
// read at most 1,000,000 times in all before the flag counts as not answering; every value
// of the input can hold one more poll back by one read. So 2,000,000 accesses plus the
// input's own values cover every Start and SetMode.
#include <cstring>
#include <memory>
#include <vector>

#include "DriverHarness.h"
#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "Tav410Registers.h"

namespace {

constexpr UINT64 kRegisterBudget = 2000000;

// The register values the chip answers with, and the accesses counted on their way.
struct Chip {
  EFI_PCI_IO_PROTOCOL_ACCESS Forward;
  FuzzInput *Values = nullptr;
  UINT32 Rest = 0;
  UINT64 ValuesRead = 0;
  UINT64 RegisterAccesses = 0;
  UINT64 FrameBufferCalls = 0;
};
Chip gChip;

// A frame-buffer call goes on to the simulated controller; a register call must be one
// aligned 32-bit access inside the register file. Both are counted.
bool IsRegisterAccess(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar, UINT64 Offset, UINTN Count) {
  if (Bar != tx410::TX410_REGISTER_BAR) {
    gChip.FrameBufferCalls++;
    return false;
  }
  CHECK(Width == EfiPciIoWidthUint32 && Count == 1 && Offset % 4 == 0 &&
        Offset < tx410::TX410_REGISTER_FILE_SIZE);
  gChip.RegisterAccesses++;
  return true;
}

EFI_STATUS EFIAPI ChipMemRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar,
                              UINT64 Offset, UINTN Count, VOID *Buffer) {
  if (!IsRegisterAccess(Width, Bar, Offset, Count)) {
    return gChip.Forward.Read(This, Width, Bar, Offset, Count, Buffer);
  }
  UINT32 Value = gChip.Rest;
  if (!gChip.Values->Empty()) {
    Value = gChip.Values->U32();
    gChip.ValuesRead++;
  }
  std::memcpy(Buffer, &Value, sizeof(Value));
  return EFI_SUCCESS;
}

// Register writes go nowhere: what the chip answers does not depend on them.
EFI_STATUS EFIAPI ChipMemWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 Bar,
                               UINT64 Offset, UINTN Count, VOID *Buffer) {
  if (!IsRegisterAccess(Width, Bar, Offset, Count)) {
    return gChip.Forward.Write(This, Width, Bar, Offset, Count, Buffer);
  }
  return EFI_SUCCESS;
}

class Harness {
 public:
  Harness() : Firmware_(Environment_.Firmware()), Controller_(&Environment_.AddController(DeferredFills())) {
    CHECK(Environment_.EntryStatus() == EFI_SUCCESS);
    RunSimulationFast(Firmware_);
    EFI_PCI_IO_PROTOCOL *PciIo = Controller_->PciIo();
    gChip.Forward = PciIo->Mem;
    PciIo->Mem.Read = ChipMemRead;
    PciIo->Mem.Write = ChipMemWrite;
    InitialShadow_ = mHdmiControlShadow;
    PoolBlocks_ = Firmware_.OutstandingPoolBlocks();
  }

  void Run(FuzzInput &Input) {
    const UINT8 Plan = Input.Byte();
    // The rest mostly raises the status flag: a flag that never comes costs a million reads
    // per mode set, and one input in eight is enough of those.
    switch (Input.Byte() % 8) {
      case 0:
        gChip.Rest = 0;
        break;
      case 1:
        gChip.Rest = 0xFFFFFFFF;
        break;
      default:
        gChip.Rest = Input.U32() | tav410::VSYNC_STATUS::VsyncFlag::Mask;
        break;
    }
    gChip.Values = &Input;
    mHdmiControlShadow = InitialShadow_;

    Counted("Start", [&] { CHECK(Environment_.Start(*Controller_) == EFI_SUCCESS); });
    EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = Environment_.GraphicsOutputOf(*Controller_);
    CHECK(Gop != NULL && Gop->Mode->Mode == 0);
    // Up to two mode sets, and a Blt in each mode.
    const unsigned ModeSets = (Plan & 3) == 3 ? 2 : Plan & 3;
    for (unsigned Step = 0; Step <= ModeSets; Step++) {
      if (Step != 0) {
        const UINT32 Mode = (Plan >> (2 * Step)) % TAV410_MODE_COUNT;
        Counted("SetMode", [&] { CHECK(Gop->SetMode(Gop, Mode) == EFI_SUCCESS); });
        CHECK(Gop->Mode->Mode == Mode);
      }
      Blt(Gop, (Plan >> (6 + Step)) & 1);
    }
    CHECK(Environment_.Stop(*Controller_) == EFI_SUCCESS);
    CHECK(Firmware_.OutstandingPoolBlocks() == PoolBlocks_);
    Firmware_.ClearBootServiceCallLog();
    Firmware_.ClearSerialOutput();
    Firmware_.ClearPortAccesses();
  }

 private:
  template <typename Body>
  void Counted(const char *What, Body &&Operation) {
    const UINT64 Before = gChip.RegisterAccesses, ValuesBefore = gChip.ValuesRead;
    Operation();
    const UINT64 Accesses = gChip.RegisterAccesses - Before;
    if (Accesses > kRegisterBudget + (gChip.ValuesRead - ValuesBefore)) {
      std::fprintf(stderr, "chip fuzzer: %s made %llu register accesses\n", What,
                   (unsigned long long)Accesses);
      FuzzFail("register accesses beyond the bound");
    }
  }

  // A fill or a scroll of a band as tall as the screen: Blt reaches BAR 0 alone, one call
  // per line and pass, whatever the registers say.
  void Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, bool Scroll) {
    const UINTN Width = 16, Height = Gop->Mode->Info->VerticalResolution;
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel = {0x10, 0x20, 0x30, 0};
    const UINT64 Registers = gChip.RegisterAccesses, Calls = gChip.FrameBufferCalls;
    if (Scroll) {
      CHECK(Gop->Blt(Gop, NULL, EfiBltVideoToVideo, 0, 1, 0, 0, Width, Height - 1, 0) == EFI_SUCCESS);
      CHECK(gChip.FrameBufferCalls - Calls == 2 * (Height - 1));
    } else {
      CHECK(Gop->Blt(Gop, &Pixel, EfiBltVideoFill, 0, 0, 0, 0, Width, Height, 0) == EFI_SUCCESS);
      CHECK(gChip.FrameBufferCalls - Calls == Height);
    }
    CHECK(gChip.RegisterAccesses == Registers);
    CHECK(Firmware_.CurrentTpl() == TPL_APPLICATION);
  }

  sim::DriverEnvironment Environment_;
  sim::Firmware &Firmware_;
  sim::Tx410Controller *Controller_;
  UINT8 InitialShadow_ = 0;
  size_t PoolBlocks_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  return RunOnHarness<Harness>(Data, Size);
}
