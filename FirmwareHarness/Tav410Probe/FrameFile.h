// Saves what a GOP shows as a BMP file on the file system the image was loaded from.
#pragma once

#include "Protocol/GraphicsOutput.h"

// The visible frame of Gop's current mode, read back with Blt, as a 32-bit top-down BMP at
// Path (replaced if it exists) on the volume of ImageHandle's device.
EFI_STATUS SaveFrameAsBmp(EFI_HANDLE ImageHandle, EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, const CHAR16 *Path);
