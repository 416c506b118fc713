// EFI_SERIAL_IO_PROTOCOL: a serial port the firmware drives (revision 1.1 layout).
#pragma once

#include "Uefi/UefiBaseType.h"

// clang-format off
#define EFI_SERIAL_IO_PROTOCOL_GUID \
  { 0xbb25cf6f, 0xf1d4, 0x11d2, { 0x9a, 0x0c, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0xfd } }
// clang-format on
extern EFI_GUID gEfiSerialIoProtocolGuid;

#define EFI_SERIAL_IO_PROTOCOL_REVISION 0x00010000
// Adds DeviceTypeGuid at the end of the interface; test Revision against this before reading that
// member.
#define EFI_SERIAL_IO_PROTOCOL_REVISION1p1 0x00010001

enum EFI_PARITY_TYPE : UINT32 { DefaultParity, NoParity, EvenParity, OddParity, MarkParity, SpaceParity };

enum EFI_STOP_BITS_TYPE : UINT32 { DefaultStopBits, OneStopBit, OneFiveStopBits, TwoStopBits };

// The two leading UINT32 members fill 8 bytes, so BaudRate is aligned without padding: 8 + 8 + 4 *
// 4 = 32.
struct SERIAL_IO_MODE {
  UINT32 ControlMask;
  UINT32 Timeout;  // microseconds
  UINT64 BaudRate;
  UINT32 ReceiveFifoDepth;
  UINT32 DataBits;
  // Held as a plain UINT32, so comparing it with an enumerator works but assigning it to
  // EFI_PARITY_TYPE needs a cast.
  UINT32 Parity;    // EFI_PARITY_TYPE
  UINT32 StopBits;  // EFI_STOP_BITS_TYPE
};
static_assert(sizeof(SERIAL_IO_MODE) == 32, "serial I/O mode layout");
static_assert(offsetof(SERIAL_IO_MODE, BaudRate) == 8, "serial I/O mode layout");

struct EFI_SERIAL_IO_PROTOCOL {
  UINT32 Revision;
  EFI_STATUS(EFIAPI *Reset)(EFI_SERIAL_IO_PROTOCOL *This);
  // A zero BaudRate, ReceiveFifoDepth, Timeout or DataBits, like the Default enumerators, selects
  // the device's own default.
  EFI_STATUS(EFIAPI *SetAttributes)
  (EFI_SERIAL_IO_PROTOCOL *This, UINT64 BaudRate, UINT32 ReceiveFifoDepth, UINT32 Timeout,
   EFI_PARITY_TYPE Parity, UINT8 DataBits, EFI_STOP_BITS_TYPE StopBits);
  EFI_STATUS(EFIAPI *SetControl)(EFI_SERIAL_IO_PROTOCOL *This, UINT32 Control);
  EFI_STATUS(EFIAPI *GetControl)(EFI_SERIAL_IO_PROTOCOL *This, UINT32 *Control);
  // BufferSize: the bytes to send; on return, the bytes sent.
  EFI_STATUS(EFIAPI *Write)(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  // BufferSize works as in Write: room on entry, bytes received on return. A timeout can leave it
  // smaller than asked, so use the returned count.
  EFI_STATUS(EFIAPI *Read)(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  SERIAL_IO_MODE *Mode;
  // At offset 64, just past the end of a revision 1.0 interface, where reading it would run into
  // unrelated memory.
  const EFI_GUID *DeviceTypeGuid;  // revision 1.1 and later
};
static_assert(offsetof(EFI_SERIAL_IO_PROTOCOL, Reset) == 8, "serial I/O layout");
static_assert(offsetof(EFI_SERIAL_IO_PROTOCOL, Write) == 40, "serial I/O layout");
static_assert(offsetof(EFI_SERIAL_IO_PROTOCOL, Mode) == 56, "serial I/O layout");
static_assert(sizeof(EFI_SERIAL_IO_PROTOCOL) == 72, "serial I/O layout");
