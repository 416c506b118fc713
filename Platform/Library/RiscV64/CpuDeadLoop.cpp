// The halt that a failed assertion ends in.
#include "Library/BaseLib.h"

void CpuDeadLoop() {
  // A debugger can step out by clearing Spin.
  volatile UINTN Spin = 1;
  while (Spin != 0) {
    // pause (Zihintpause), spelled as its encoding, fence w,0: clang 14 does not know the
    // mnemonic, and a processor without the extension runs it as a fence that orders nothing.
    __asm__ __volatile__(".insn i 0x0F, 0, x0, x0, 0x010");
  }
}
