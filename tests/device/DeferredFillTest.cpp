// Deferred fills: a device that records whole-page fills instead of storing them must give
// every access what a device that stores them at once gives, through PCI I/O and the
// backdoor alike.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Tx410Device.h"
#include "Tx410PciIo.h"

namespace {

using tx410::Tx410Device;
using tx410::Tx410PciIo;

// Three and a half pages, so that the last page is a partial one.
constexpr UINT64 kFrameBufferSize = 3 * Tx410Device::FILL_PAGE_BYTES + 2048;
constexpr UINT64 kPage = Tx410Device::FILL_PAGE_BYTES;

// A device and its PCI I/O over a frame buffer of its own.
struct Chip {
  explicit Chip(bool Deferred) : FrameBuffer(kFrameBufferSize, 0x5A) {
    Device.reset(new Tx410Device());
    Device->Initialize(tx410::Tx410Identity{}, FrameBuffer.data(), kFrameBufferSize);
    if (Deferred) {
      Patterns.resize(Tx410Device::FillPageCount(kFrameBufferSize));
      Pending.resize(Patterns.size());
      Device->DeferLargeFills(Patterns.data(), Pending.data());
    }
    PciIo.reset(new Tx410PciIo());
    PciIo->Initialize(Device.get(), tx410::TX410_DEFAULT_SUPPORTED_ATTRIBUTES, tx410::PciLocation{});
  }
  EFI_STATUS Write(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT64 Offset, UINTN Count, const void *Buffer) {
    return PciIo->Protocol()->Mem.Write(PciIo->Protocol(), Width, 0, Offset, Count,
                                        const_cast<void *>(Buffer));
  }
  EFI_STATUS Read(EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT64 Offset, UINTN Count, void *Buffer) {
    return PciIo->Protocol()->Mem.Read(PciIo->Protocol(), Width, 0, Offset, Count, Buffer);
  }
  std::vector<UINT8> Bytes(UINT64 Offset, UINTN Count) {
    std::vector<UINT8> Out(Count);
    EXPECT_EQ(Read(EfiPciIoWidthUint8, Offset, Count, Out.data()), EFI_SUCCESS);
    return Out;
  }

  std::vector<UINT8> FrameBuffer;
  std::vector<UINT64> Patterns;
  std::vector<UINT8> Pending;
  std::unique_ptr<Tx410Device> Device;
  std::unique_ptr<Tx410PciIo> PciIo;
};

struct FillCase {
  const char *Name;
  EFI_PCI_IO_PROTOCOL_WIDTH Width;
  UINT64 Offset;
  UINTN Count;
  UINTN PagesDeferred;
};

// Each fill on both devices, then reads around every page boundary, then the whole frame.
TEST(DeferredFill, EveryReadSeesWhatTheFillLeft) {
  const UINT8 Element[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  const FillCase Cases[] = {
      {"whole frame, 32-bit zero-like pattern", EfiPciIoWidthFillUint32, 0, kFrameBufferSize / 4, 3},
      {"page-aligned start, 8-bit", EfiPciIoWidthFillUint8, kPage, kFrameBufferSize - kPage, 2},
      {"unaligned start and end, 32-bit", EfiPciIoWidthFillUint32, 6, (2 * kPage + 100) / 4, 1},
      {"odd offset, 64-bit elements out of phase with pages", EfiPciIoWidthFillUint64, 13, kPage / 4 + 600,
       2},
      {"16-bit up to the partial last page", EfiPciIoWidthFillUint16, 1000, (kFrameBufferSize - 1000) / 2, 2},
      {"just under two pages is stored at once", EfiPciIoWidthFillUint32, 0, 2 * kPage / 4 - 1, 0},
  };
  for (const FillCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Chip Eager(false), Deferred(true);
    ASSERT_EQ(Eager.Write(Case.Width, Case.Offset, Case.Count, Element), EFI_SUCCESS);
    ASSERT_EQ(Deferred.Write(Case.Width, Case.Offset, Case.Count, Element), EFI_SUCCESS);
    EXPECT_EQ(Deferred.Device->PendingFillPages(), Case.PagesDeferred);
    for (UINT64 Boundary = 0; Boundary <= kFrameBufferSize; Boundary += kPage / 2) {
      const UINT64 From = Boundary < 8 ? 0 : Boundary - 8;
      const UINTN Count = (UINTN)(kFrameBufferSize - From < 16 ? kFrameBufferSize - From : 16);
      EXPECT_EQ(Deferred.Bytes(From, Count), Eager.Bytes(From, Count)) << "at " << From;
    }
    EXPECT_EQ(std::memcmp(Deferred.Device->FrameBuffer(), Eager.Device->FrameBuffer(), kFrameBufferSize), 0);
    EXPECT_TRUE(Deferred.Device->FillsComplete());
  }
}

// Fills over fills, partial writes into deferred pages, copies and reads of every width, in a
// fixed pseudo-random order: the two devices never disagree.
TEST(DeferredFill, MixedAccessesMatchADeviceThatStoresAtOnce) {
  Chip Eager(false), Deferred(true);
  UINT64 State = 0x2545F4914F6CDD1Dull;
  auto Next = [&State](UINT64 Limit) {
    State ^= State << 13;
    State ^= State >> 7;
    State ^= State << 17;
    return State % Limit;
  };
  UINTN Deferrals = 0;
  for (int Step = 0; Step < 3000; Step++) {
    const auto Width = (EFI_PCI_IO_PROTOCOL_WIDTH)(Next(4) + (Next(2) ? EfiPciIoWidthFillUint8 : 0));
    const UINT64 Element = tx410::WidthBytes(Width);
    // Now and then the whole frame, whose clear defers every whole page under one pattern.
    const bool WholeFrame = Next(8) == 0;
    const UINT64 Offset = WholeFrame ? 0 : Next(kFrameBufferSize);
    const UINTN Count =
        (UINTN)(WholeFrame ? kFrameBufferSize / Element : Next((kFrameBufferSize - Offset) / Element + 1));
    UINT8 Data[8 * 4096];
    for (UINT8 &Byte : Data) {
      Byte = (UINT8)Next(256);
    }
    switch (Next(3)) {
      case 0:  // a write: a fill, or plain elements from a buffer
        if (Width < EfiPciIoWidthFillUint8 && Count * Element > sizeof(Data)) {
          break;
        }
        ASSERT_EQ(Eager.Write(Width, Offset, Count, Data), EFI_SUCCESS);
        ASSERT_EQ(Deferred.Write(Width, Offset, Count, Data), EFI_SUCCESS);
        Deferrals += Deferred.Device->PendingFillPages() != 0 ? 1 : 0;
        break;
      case 1: {  // a read of plain elements
        const auto Plain = (EFI_PCI_IO_PROTOCOL_WIDTH)((UINT32)Width & 3);
        const UINTN Elements = Count * Element > sizeof(Data) ? sizeof(Data) / Element : Count;
        std::vector<UINT8> A(Elements * Element + 1), B(Elements * Element + 1);
        ASSERT_EQ(Eager.Read(Plain, Offset, Elements, A.data()), EFI_SUCCESS);
        ASSERT_EQ(Deferred.Read(Plain, Offset, Elements, B.data()), EFI_SUCCESS);
        ASSERT_EQ(A, B) << "step " << Step;
        break;
      }
      default: {  // a copy inside the frame buffer
        const auto Plain = (EFI_PCI_IO_PROTOCOL_WIDTH)((UINT32)Width & 3);
        const UINT64 Source = Next(kFrameBufferSize - Count * Element + 1);
        auto Copy = [&](Chip &C) {
          return C.PciIo->Protocol()->CopyMem(C.PciIo->Protocol(), Plain, 0, Offset, 0, Source, Count);
        };
        ASSERT_EQ(Copy(Eager), EFI_SUCCESS);
        ASSERT_EQ(Copy(Deferred), EFI_SUCCESS);
        break;
      }
    }
  }
  EXPECT_GT(Deferrals, 20u);  // the deferred path was taken, not only the direct one
  EXPECT_EQ(std::memcmp(Deferred.Device->FrameBuffer(), Eager.Device->FrameBuffer(), kFrameBufferSize), 0);
  EXPECT_TRUE(Deferred.Device->FillsComplete());  // the pending count kept pace with the pages
}

// A deferred fill is still one traced write, and turning deferral off completes every page.
TEST(DeferredFill, TracedOnceAndCompletedWhenTurnedOff) {
  Chip Deferred(true);
  tx410::Tx410TraceRecord Records[4];
  Deferred.Device->SetTraceBuffer(Records, 4, tx410::TraceOverflow::StopWhenFull);
  Deferred.Device->EnableTrace(true);
  const UINT32 Value = 0xA1B2C3D4;
  ASSERT_EQ(Deferred.Write(EfiPciIoWidthFillUint32, 0, kFrameBufferSize / 4, &Value), EFI_SUCCESS);
  ASSERT_EQ(Deferred.Device->TraceCount(), 1u);
  EXPECT_EQ(Records[0].Count, kFrameBufferSize / 4);
  EXPECT_EQ(Records[0].Value, Value);
  EXPECT_EQ(Deferred.Device->PendingFillPages(), 3u);

  Deferred.Device->DeferLargeFills(nullptr, nullptr);
  EXPECT_TRUE(Deferred.Device->FillsComplete());
  UINT32 Last;
  std::memcpy(&Last, Deferred.FrameBuffer.data() + kFrameBufferSize - 4, 4);  // memory itself
  EXPECT_EQ(Last, Value);
  std::memcpy(&Last, Deferred.FrameBuffer.data() + kPage, 4);
  EXPECT_EQ(Last, Value);
}

}  // namespace
