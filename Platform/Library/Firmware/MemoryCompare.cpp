// memcmp for the images of every processor: they link no C library, and a comparison reads
// only, a byte at a time, so it is the same everywhere.
#include "Uefi/UefiBaseType.h"

extern "C" __attribute__((no_builtin)) int memcmp(const void *First, const void *Second, size_t Length) {
  const UINT8 *A = (const UINT8 *)First;
  const UINT8 *B = (const UINT8 *)Second;
  for (size_t Index = 0; Index < Length; Index++) {
    if (A[Index] != B[Index]) {
      return (int)A[Index] - (int)B[Index];
    }
  }
  return 0;
}
