// The copies and fills of AArch64 and RISC-V 64 (Platform/Library/AlignedMemory), run on the
// host: every
// length up to 72 at every pair of alignments, overlapping moves both ways, and nothing
// touched outside the bytes asked for. The sanitizer build checks the other half of the
// contract: UBSan stops at any 2-, 4- or 8-byte access that is not naturally aligned.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "AlignedMemory.h"

namespace {

constexpr size_t kMaxLength = 72;
constexpr size_t kAlignments = 8;
constexpr size_t kGuard = 16;
constexpr size_t kBufferSize = kGuard + kAlignments + kMaxLength + kGuard;
constexpr uint8_t kUntouched = 0xEE;

struct alignas(16) Buffer {
  uint8_t Bytes[kBufferSize];
};

uint8_t PatternByte(size_t Index) {
  return (uint8_t)(Index * 7 + 1);  // never kUntouched for these lengths
}

TEST(AlignedMemory, CopiesEveryLengthAtEveryAlignmentPairAndNothingElse) {
  for (size_t SourceOffset = 0; SourceOffset < kAlignments; SourceOffset++) {
    for (size_t DestinationOffset = 0; DestinationOffset < kAlignments; DestinationOffset++) {
      for (size_t Length = 0; Length <= kMaxLength; Length++) {
        Buffer Source, Destination;
        for (size_t I = 0; I < kBufferSize; I++) {
          Source.Bytes[I] = PatternByte(I);
        }
        std::memset(Destination.Bytes, kUntouched, kBufferSize);
        uint8_t *To = Destination.Bytes + kGuard + DestinationOffset;
        const uint8_t *From = Source.Bytes + kGuard + SourceOffset;
        ASSERT_EQ(AlignedMove(To, From, Length), To);
        for (size_t I = 0; I < kBufferSize; I++) {
          const uint8_t *At = Destination.Bytes + I;
          const bool Inside = At >= To && At < To + Length;
          ASSERT_EQ(Destination.Bytes[I], Inside ? From[At - To] : kUntouched)
              << "source +" << SourceOffset << ", destination +" << DestinationOffset << ", length " << Length
              << ", byte " << I;
        }
      }
    }
  }
}

// Source and destination inside one buffer, up to 15 bytes apart either way, at every length
// up to 64: the result must be what a copy through a separate buffer gives.
TEST(AlignedMemory, OverlappingMovesGoRightInBothDirections) {
  constexpr size_t kMaxApart = 15;
  for (size_t SourceAt = 0; SourceAt <= kMaxApart; SourceAt++) {
    for (size_t DestinationAt = 0; DestinationAt <= kMaxApart; DestinationAt++) {
      for (size_t Length = 0; Length <= 64; Length++) {
        Buffer Moved;
        for (size_t I = 0; I < kBufferSize; I++) {
          Moved.Bytes[I] = PatternByte(I);
        }
        std::vector<uint8_t> Expected(Moved.Bytes, Moved.Bytes + kBufferSize);
        const std::vector<uint8_t> Original = Expected;
        std::copy(Original.begin() + SourceAt, Original.begin() + SourceAt + Length,
                  Expected.begin() + DestinationAt);
        AlignedMove(Moved.Bytes + DestinationAt, Moved.Bytes + SourceAt, Length);
        ASSERT_EQ(std::vector<uint8_t>(Moved.Bytes, Moved.Bytes + kBufferSize), Expected)
            << "source at " << SourceAt << ", destination at " << DestinationAt << ", length " << Length;
      }
    }
  }
}

TEST(AlignedMemory, FillsEveryLengthAtEveryAlignmentAndNothingElse) {
  for (uint8_t Value : {0x00, 0x5A, 0xFF}) {
    for (size_t Offset = 0; Offset < kAlignments; Offset++) {
      for (size_t Length = 0; Length <= kMaxLength; Length++) {
        Buffer Filled;
        std::memset(Filled.Bytes, kUntouched, kBufferSize);
        uint8_t *To = Filled.Bytes + kGuard + Offset;
        ASSERT_EQ(AlignedFill(To, Value, Length), To);
        for (size_t I = 0; I < kBufferSize; I++) {
          const uint8_t *At = Filled.Bytes + I;
          ASSERT_EQ(Filled.Bytes[I], At >= To && At < To + Length ? Value : kUntouched)
              << "value " << (int)Value << ", offset " << Offset << ", length " << Length << ", byte " << I;
        }
      }
    }
  }
}

}  // namespace
