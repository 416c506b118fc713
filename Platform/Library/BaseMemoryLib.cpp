// Memory fill, copy and compare. The builtins become the C library's routines on the host
// and the image's own intrinsics (Firmware/CompilerIntrinsics.cpp) in firmware.
#include "Library/BaseMemoryLib.h"

VOID *ZeroMem(VOID *Buffer, UINTN Length) {
  return __builtin_memset(Buffer, 0, Length);
}

VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  return __builtin_memset(Buffer, Value, Length);
}

VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  return __builtin_memmove(Destination, Source, Length);
}

INTN CompareMem(const VOID *First, const VOID *Second, UINTN Length) {
  const UINT8 *A = (const UINT8 *)First;
  const UINT8 *B = (const UINT8 *)Second;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (A[Index] != B[Index]) {
      return (INTN)A[Index] - (INTN)B[Index];
    }
  }
  return 0;
}
