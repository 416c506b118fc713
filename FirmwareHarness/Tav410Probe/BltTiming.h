// Blt side by side: our GOP against the firmware's own GOP of another display in the same
// boot, with the same operations and sizes (full-screen fill, write, read and scroll at
// 640 x 480 and 1024 x 768, and 1000 glyph-sized writes), timed with the time-stamp counter.
// The PCI I/O calls our Blt makes for each operation are also issued directly on the
// controller's PCI I/O, which splits our time into those calls and the driver's own work.
#pragma once

#include "Protocol/GraphicsOutput.h"
#include "Protocol/PciIo.h"

void MeasureBltSideBySide(EFI_HANDLE OurController, EFI_PCI_IO_PROTOCOL *OurPciIo,
                          EFI_GRAPHICS_OUTPUT_PROTOCOL *Ours);
