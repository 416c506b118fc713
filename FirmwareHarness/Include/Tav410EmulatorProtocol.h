// The emulated TX410's window for tests: on the emulated controller's handle beside its PCI
// I/O, it shows where BAR 0 really lies, the frame buffer's bytes and the device's record of
// every BAR access, without going through (or disturbing) the driver.
#pragma once

#include "Uefi/UefiBaseType.h"

#define TAV410_EMULATOR_PROTOCOL_GUID                \
  {                                                  \
    0x6d3c8f1e, 0x4b7a, 0x4e25, {                    \
      0x9c, 0x41, 0x2a, 0x17, 0xd8, 0x5e, 0x90, 0x3b \
    }                                                \
  }
extern EFI_GUID gTav410EmulatorProtocolGuid;

#define TAV410_EMULATOR_PROTOCOL_REVISION 0x00010000

// What a trace entry records.
enum TAV410_EMULATOR_TRACE_KIND : UINT8 {
  Tav410EmulatorTraceRead = 0,
  Tav410EmulatorTraceWrite = 1,
  Tav410EmulatorTraceDelay = 2,  // a busy-wait delay of the driver: Count holds its units
  Tav410EmulatorTracePhase = 3,  // the driver begins a phase of its work: Value holds the phase
};

// One BAR access, one delay or one phase marker; what a kind does not use is 0.
struct TAV410_EMULATOR_TRACE_ENTRY {
  UINT64 Offset;
  UINT64 Value;  // the first value moved (the fill value for fills)
  UINT64 Count;
  UINT8 Bar;
  UINT8 Width;  // EFI_PCI_IO_PROTOCOL_WIDTH
  UINT8 Kind;   // TAV410_EMULATOR_TRACE_KIND
  UINT8 Reserved[5];
};
static_assert(sizeof(TAV410_EMULATOR_TRACE_ENTRY) == 32, "trace entry layout");

struct TAV410_EMULATOR_PROTOCOL;

struct TAV410_EMULATOR_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ControllerHandle;  // carries EFI_PCI_IO_PROTOCOL and the device path
  EFI_PHYSICAL_ADDRESS FrameBufferBase;
  UINT64 FrameBufferSize;
  // Copies Length bytes of BAR 0 from Offset; EFI_INVALID_PARAMETER outside the BAR.
  EFI_STATUS(EFIAPI *ReadFrameBuffer)
  (TAV410_EMULATOR_PROTOCOL *This, UINT64 Offset, UINTN Length, VOID *Buffer);
  // Records held, and records lost because the buffer was full.
  UINTN(EFIAPI *TraceCount)(TAV410_EMULATOR_PROTOCOL *This, UINT64 *Dropped);
  // Record Index (0 = oldest held); EFI_NOT_FOUND past the last.
  EFI_STATUS(EFIAPI *TraceEntry)
  (TAV410_EMULATOR_PROTOCOL *This, UINTN Index, TAV410_EMULATOR_TRACE_ENTRY *Entry);
  VOID(EFIAPI *ClearTrace)(TAV410_EMULATOR_PROTOCOL *This);
  // A 32-bit register of BAR 1 as the device holds it, read without side effects.
  UINT32(EFIAPI *PeekRegister)(TAV410_EMULATOR_PROTOCOL *This, UINT64 Offset);
};
static_assert(offsetof(TAV410_EMULATOR_PROTOCOL, ReadFrameBuffer) == 32, "emulator protocol layout");
static_assert(sizeof(TAV410_EMULATOR_PROTOCOL) == 72, "emulator protocol layout");
