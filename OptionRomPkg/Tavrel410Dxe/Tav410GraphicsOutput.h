// The GOP interface of one controller: its constructor and the three GOP operations.
#pragma once

#include "Tav410Private.h"

// Builds the GOP for one controller and serves its calls. The constructor must run first: it fills
// in the three function pointers and sets mode 0 itself. The operations then find their private
// data through This and share its current mode and scratch buffer.
EFI_STATUS Tav410GraphicsOutputConstructor(TAV410_PRIVATE_DATA *Private);
EFI_STATUS EFIAPI Tav410GraphicsOutputQueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber,
                                                UINTN *SizeOfInfo,
                                                EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
// EFI_DEVICE_ERROR can come back with the new mode already running, its frame buffer address
// unread.
EFI_STATUS EFIAPI Tav410GraphicsOutputSetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber);
EFI_STATUS EFIAPI Tav410GraphicsOutputBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
                                          EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                                          EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX,
                                          UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width,
                                          UINTN Height, UINTN Delta);
