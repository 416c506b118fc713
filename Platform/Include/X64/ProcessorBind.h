// x86-64: what the UEFI environment binds to this processor.
#pragma once

// Firmware calls every interface function with the Microsoft x64 convention. The host
// build uses the same attribute so that tests exercise the real calling convention.
#define EFIAPI __attribute__((ms_abi))
