// The copies and fills that the compiler calls, for the AArch64 and RISC-V 64 images (memcmp
// is shared by every processor: Library/Firmware/). They make only naturally aligned accesses
// (AlignedMemory).
#include "AlignedMemory.h"

extern "C" {

void *memcpy(void *Destination, const void *Source, size_t Length) {
  return AlignedMove(Destination, Source, Length);
}

void *memmove(void *Destination, const void *Source, size_t Length) {
  return AlignedMove(Destination, Source, Length);
}

void *memset(void *Buffer, int Value, size_t Length) {
  return AlignedFill(Buffer, (UINT8)Value, Length);
}

}  // extern "C"
