// The serial port on AArch64 and RISC-V 64: the firmware's own, through EFI_SERIAL_IO_PROTOCOL.
// These machines have no I/O ports, and an option ROM cannot know where a board's UART sits;
// the firmware's serial driver does.
//
// The protocol is looked up at every write, not kept: at image entry, when the constructors
// run, boot services are not yet set and the serial driver may not be started yet, and a
// kept pointer would outlive a serial driver that is stopped later. The UEFI TPL
// restrictions allow Serial I/O calls at TPL_CALLBACK and below only: text written above
// that (inside Blt's TPL_NOTIFY section) is dropped.
#include "Library/SerialPortLib.h"

#include "Library/UefiBootServicesTableLib.h"
#include "Protocol/SerialIo.h"

namespace {

EFI_TPL CurrentTpl() {
  EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Tpl);
  return Tpl;
}

}  // namespace

EFI_STATUS SerialPortInitialize() {
  // The firmware has set its port up; nothing is found before boot services are known.
  return EFI_SUCCESS;
}

UINTN SerialPortWrite(const UINT8 *Buffer, UINTN NumberOfBytes) {
  if (Buffer == NULL || gBS == NULL || CurrentTpl() > TPL_CALLBACK) {
    return 0;
  }
  EFI_SERIAL_IO_PROTOCOL *SerialIo = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiSerialIoProtocolGuid, NULL, (VOID **)&SerialIo)) ||
      SerialIo == NULL) {
    return 0;
  }
  UINTN Sent = NumberOfBytes;
  SerialIo->Write(SerialIo, &Sent, (VOID *)Buffer);
  return Sent;
}
