// The copies and fills that the compiler calls, for x86-64 images (memcmp is shared by every
// processor: Library/Firmware/). The image links no C library, so they live here; string
// instructions keep the compiler from turning them back into calls to themselves.
#include "Uefi/UefiBaseType.h"

extern "C" {

// Whole quadwords first: an emulated or older processor moves a byte per step of rep movsb,
// and Blt moves every frame-buffer line through here.
void *memcpy(void *Destination, const void *Source, size_t Length) {
  void *Result = Destination;
  size_t Quadwords = Length >> 3;
  size_t Bytes = Length & 7;
  __asm__ __volatile__("rep movsq" : "+D"(Destination), "+S"(Source), "+c"(Quadwords) : : "memory");
  __asm__ __volatile__("rep movsb" : "+D"(Destination), "+S"(Source), "+c"(Bytes) : : "memory");
  return Result;
}

void *memmove(void *Destination, const void *Source, size_t Length) {
  void *Result = Destination;
  UINTN To = (UINTN)Destination;
  UINTN From = (UINTN)Source;
  if (To <= From || To >= From + Length) {
    __asm__ __volatile__("rep movsb" : "+D"(Destination), "+S"(Source), "+c"(Length) : : "memory");
  } else {
    // The destination overlaps the tail of the source: copy from the last byte down.
    const UINT8 *LastSource = (const UINT8 *)Source + Length - 1;
    UINT8 *LastDestination = (UINT8 *)Destination + Length - 1;
    __asm__ __volatile__("std\n\trep movsb\n\tcld"
                         : "+D"(LastDestination), "+S"(LastSource), "+c"(Length)
                         :
                         : "memory");
  }
  return Result;
}

void *memset(void *Buffer, int Value, size_t Length) {
  void *Result = Buffer;
  UINT64 Pattern = 0x0101010101010101ULL * (UINT8)Value;
  size_t Quadwords = Length >> 3;
  size_t Bytes = Length & 7;
  __asm__ __volatile__("rep stosq" : "+D"(Buffer), "+c"(Quadwords) : "a"(Pattern) : "memory");
  __asm__ __volatile__("rep stosb" : "+D"(Buffer), "+c"(Bytes) : "a"(Pattern) : "memory");
  return Result;
}

}  // extern "C"
