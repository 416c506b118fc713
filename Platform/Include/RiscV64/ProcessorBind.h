// RISC-V 64: what the UEFI environment binds to this processor.
#pragma once

// Interface functions use the processor's standard calling convention (LP64, integer
// registers only), the compiler's default for the images' -mabi=lp64.
#define EFIAPI
