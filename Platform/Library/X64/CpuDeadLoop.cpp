// The halt that a failed assertion ends in.
#include "Library/BaseLib.h"

void CpuDeadLoop() {
  // A debugger can step out by clearing Spin.
  volatile UINTN Spin = 1;
  while (Spin != 0) {
    __builtin_ia32_pause();
  }
}
