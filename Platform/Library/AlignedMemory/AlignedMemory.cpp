// The words a copy moves are as wide as the two addresses allow: 8 bytes when both sit alike
// in a doubleword, else 4, 2 or 1. Bytes lead up to the first whole word and follow the last.
#include "AlignedMemory.h"

namespace {

template <typename Word>
__attribute__((no_builtin)) void MoveUp(UINT8 *To, const UINT8 *From, UINTN Length) {
  UINTN Index = 0;
  for (; Index < Length && ((UINTN)(To + Index) % sizeof(Word)) != 0; Index++) {
    To[Index] = From[Index];
  }
  for (; Length - Index >= sizeof(Word); Index += sizeof(Word)) {
    *(Word *)(To + Index) = *(const Word *)(From + Index);
  }
  for (; Index < Length; Index++) {
    To[Index] = From[Index];
  }
}

// From the last byte down, for a destination above an overlapping source.
template <typename Word>
__attribute__((no_builtin)) void MoveDown(UINT8 *To, const UINT8 *From, UINTN Length) {
  UINTN End = Length;
  for (; End > 0 && ((UINTN)(To + End) % sizeof(Word)) != 0; End--) {
    To[End - 1] = From[End - 1];
  }
  for (; End >= sizeof(Word); End -= sizeof(Word)) {
    *(Word *)(To + End - sizeof(Word)) = *(const Word *)(From + End - sizeof(Word));
  }
  for (; End > 0; End--) {
    To[End - 1] = From[End - 1];
  }
}

template <typename Word>
void Move(UINT8 *To, const UINT8 *From, UINTN Length) {
  if ((UINTN)To <= (UINTN)From || (UINTN)To >= (UINTN)From + Length) {
    MoveUp<Word>(To, From, Length);
  } else {
    MoveDown<Word>(To, From, Length);
  }
}

}  // namespace

void *AlignedMove(void *Destination, const void *Source, UINTN Length) {
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  const UINTN Apart = (UINTN)To ^ (UINTN)From;
  if (Apart % 8 == 0) {
    Move<UINT64>(To, From, Length);
  } else if (Apart % 4 == 0) {
    Move<UINT32>(To, From, Length);
  } else if (Apart % 2 == 0) {
    Move<UINT16>(To, From, Length);
  } else {
    Move<UINT8>(To, From, Length);
  }
  return Destination;
}

__attribute__((no_builtin)) void *AlignedFill(void *Buffer, UINT8 Value, UINTN Length) {
  UINT8 *To = (UINT8 *)Buffer;
  const UINT64 Pattern = 0x0101010101010101ULL * Value;
  UINTN Index = 0;
  for (; Index < Length && ((UINTN)(To + Index) % 8) != 0; Index++) {
    To[Index] = Value;
  }
  for (; Length - Index >= 8; Index += 8) {
    *(UINT64 *)(To + Index) = Pattern;
  }
  for (; Index < Length; Index++) {
    To[Index] = Value;
  }
  return Buffer;
}
