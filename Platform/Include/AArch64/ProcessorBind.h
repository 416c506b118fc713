// AArch64: what the UEFI environment binds to this processor.
#pragma once

// Interface functions use the processor's own procedure call standard, the compiler's default.
#define EFIAPI
