// The GOP interface of one controller: its constructor, QueryMode, SetMode and Blt.
#include "Tav410GraphicsOutput.h"

#include "IndustryStandard/Acpi.h"
#include "Library/BaseMemoryLib.h"
#include "Library/DebugLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Tav410ModeSet.h"
#include "Tav410VideoModes.h"

namespace {

constexpr UINT32 kNoModeYet = 0xFFFF;
constexpr UINTN kBltPixelBytes = sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
// The bytes of a QWORD address-space descriptor after its tag and length field.
constexpr UINT16 kQwordDescriptorLength =
    sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) - offsetof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR, ResType);
static_assert(kQwordDescriptorLength == 0x2B, "ACPI QWORD address space descriptor");

// The constructor's assertion names the mode count as a number: its text is built here from
// the table's size, exactly as long as the literal it replaces.
constexpr CHAR8 kModeAssertPrefix[] = "Private->GraphicsOutput.Mode->Mode < ";
constexpr UINTN DecimalDigits(UINT32 Value) {
  return Value < 10 ? 1 : 1 + DecimalDigits(Value / 10);
}
struct TAV410_MODE_ASSERT_TEXT {
  CHAR8 Text[sizeof(kModeAssertPrefix) + DecimalDigits(TAV410_MODE_COUNT)];
};
constexpr TAV410_MODE_ASSERT_TEXT ModeAssertText() {
  TAV410_MODE_ASSERT_TEXT Result = {};
  UINTN At = 0;
  for (; kModeAssertPrefix[At] != 0; At++) {
    Result.Text[At] = kModeAssertPrefix[At];
  }
  for (UINTN Digit = DecimalDigits(TAV410_MODE_COUNT), Rest = TAV410_MODE_COUNT; Digit > 0;
       Digit--, Rest /= 10) {
    Result.Text[At + Digit - 1] = (CHAR8)('0' + Rest % 10);
  }
  return Result;
}
constexpr TAV410_MODE_ASSERT_TEXT kModeAssertText = ModeAssertText();

VOID Tav410FillModeInformation(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info, const TAV410_MODE_DATA &Mode) {
  Info->Version = 0;
  Info->HorizontalResolution = Mode.HorizontalResolution;
  Info->VerticalResolution = Mode.VerticalResolution;
  Info->PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  // The masks mean nothing for this format, but the record is fresh pool: no leftovers go to
  // the caller.
  Info->PixelInformation = {};
  Info->PixelsPerScanLine = Tav410PixelsPerScanLine(Info->HorizontalResolution);
}

// Start + Length <= Limit, without letting the sum wrap.
constexpr bool Tav410SpanFits(UINTN Start, UINTN Length, UINTN Limit) {
  return Start <= Limit && Length <= Limit - Start;
}
static_assert(Tav410SpanFits(600, 40, 640) && !Tav410SpanFits(601, 40, 640), "exact edge");
static_assert(!Tav410SpanFits(~(UINTN)0, 2, 480), "no wrap to a small sum");

// Can every byte offset of the rectangle (X, Y, Width, Height) in a frame of Pitch pixels
// per line be expressed as a BAR offset? Only the video-to-video source needs asking: every
// other rectangle has been held to the visible frame already.
bool Tav410RectangleOffsetsFit(UINTN X, UINTN Y, UINTN Width, UINTN Height, UINTN Pitch, UINTN PixelBytes) {
  UINTN Offset;
  return !__builtin_add_overflow(Y, Height - 1, &Offset) && !__builtin_mul_overflow(Offset, Pitch, &Offset) &&
         !__builtin_add_overflow(Offset, X, &Offset) && !__builtin_add_overflow(Offset, Width, &Offset) &&
         !__builtin_mul_overflow(Offset, PixelBytes, &Offset);
}

VOID *Tav410BltBufferAt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer, UINTN X, UINTN Y, UINTN Delta) {
  return (VOID *)((UINTN)BltBuffer + Y * Delta + X * kBltPixelBytes);
}

// The BAR 0 offset of pixel X of line Y + Line, in a frame whose lines lie Pitch pixels apart.
constexpr UINT64 Tav410FrameOffset(UINTN X, UINTN Y, UINTN Line, UINTN Pitch, UINTN PixelBytes) {
  return ((Y + Line) * Pitch + X) * PixelBytes;
}
static_assert(Tav410FrameOffset(3, 2, 1, 640, 4) == (3 * 640 + 3) * 4, "line Y + Line, pixel X");

}  // namespace

EFI_STATUS Tav410GraphicsOutputConstructor(TAV410_PRIVATE_DATA *Private) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *GraphicsOutput = &Private->GraphicsOutput;
  GraphicsOutput->QueryMode = Tav410GraphicsOutputQueryMode;
  GraphicsOutput->SetMode = Tav410GraphicsOutputSetMode;
  GraphicsOutput->Blt = Tav410GraphicsOutputBlt;

  VOID *Buffer = NULL;
  EFI_STATUS Status =
      gBS->AllocatePool(EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE), &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  GraphicsOutput->Mode = (EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *)Buffer;
  GraphicsOutput->Mode->Info = NULL;

  Buffer = NULL;
  Status = gBS->AllocatePool(EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  GraphicsOutput->Mode->Info = (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *)Buffer;

  GraphicsOutput->Mode->MaxMode = TAV410_MODE_COUNT;
  // No mode number, so that the SetMode(0) below cannot take the early return.
  GraphicsOutput->Mode->Mode = kNoModeYet;
  Private->LineBuffer = NULL;
  Private->HardwareNeedsStarting = TRUE;

  Tav410HardwareInit(Private);
  Status = GraphicsOutput->SetMode(GraphicsOutput, 0);

  if (!(Private->GraphicsOutput.Mode->Mode < TAV410_MODE_COUNT)) {
    DebugAssert(TAV410_GOP_SOURCE_NAME, Tav410GopLineConstructorMode, kModeAssertText.Text);
    // Where the assertion does not halt: no GOP goes out without a current mode.
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Tav410GraphicsOutputQueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber,
                                                UINTN *SizeOfInfo,
                                                EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  TAV410_PRIVATE_DATA *Private =
      TAV410_PRIVATE_DATA_FROM_GRAPHICS_OUTPUT(This, TAV410_GOP_SOURCE_NAME, Tav410GopLineQueryModeSignature);

  if (Private->HardwareNeedsStarting) {
    return EFI_NOT_STARTED;
  }
  if (Info == NULL || SizeOfInfo == NULL || ModeNumber >= This->Mode->MaxMode) {
    return EFI_INVALID_PARAMETER;
  }

  *Info = (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *)AllocatePool(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
  if (*Info == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  *SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  Tav410FillModeInformation(*Info, Private->ModeData[ModeNumber]);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Tav410GraphicsOutputSetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber) {
  TAV410_PRIVATE_DATA *Private =
      TAV410_PRIVATE_DATA_FROM_GRAPHICS_OUTPUT(This, TAV410_GOP_SOURCE_NAME, Tav410GopLineSetModeSignature);
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode = This->Mode;

  if (ModeNumber >= Mode->MaxMode) {
    return EFI_UNSUPPORTED;
  }
  if (ModeNumber == Mode->Mode) {
    // UEFI has every SetMode clear the visible screen to black. The chip already runs this
    // mode, so only the frame buffer is touched: one fill from a zero word, as a mode set's
    // clear, over the visible frame.
    UINT32 Black = 0;
    Private->PciIo->Mem.Write(Private->PciIo, EfiPciIoWidthFillUint32, tx410::TX410_FRAME_BUFFER_BAR, 0,
                              Mode->FrameBufferSize / sizeof(Black), &Black);
    return EFI_SUCCESS;
  }

  // The scratch buffer is replaced before the hardware is touched: a mode that cannot get
  // one is never set.
  if (Private->LineBuffer != NULL) {
    gBS->FreePool(Private->LineBuffer);
  }
  const TAV410_MODE_DATA &ModeData = Private->ModeData[ModeNumber];
  Private->LineBuffer = (UINT8 *)AllocatePool(
      Tav410FrameBytes(ModeData.HorizontalResolution, ModeData.VerticalResolution, ModeData.ColorDepth));
  if (Private->LineBuffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Tav410SetHardwareMode(Private, &mTav410VideoModes[ModeData.ModeNumber]);

  Mode->Mode = ModeNumber;
  Mode->SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  Tav410FillModeInformation(Mode->Info, ModeData);

  // The hardware runs the new mode whatever happens here; without BAR 0's descriptor only the
  // linear frame buffer's address is unknown (Blt reaches the BAR through PCI I/O).
  EFI_STATUS Status = EFI_SUCCESS;
  VOID *Resources = NULL;
  if (!EFI_ERROR(Private->PciIo->GetBarAttributes(Private->PciIo, 0, NULL, &Resources)) &&
      Resources != NULL) {
    const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *Descriptor =
        (const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *)Resources;
    // A descriptor too short to hold the range minimum describes nothing usable.
    if (Descriptor->Desc == ACPI_ADDRESS_SPACE_DESCRIPTOR && Descriptor->Len >= kQwordDescriptorLength) {
      Mode->FrameBufferBase = Descriptor->AddrRangeMin;
    } else {
      Status = EFI_DEVICE_ERROR;
    }
    FreePool(Resources);
  } else {
    Status = EFI_DEVICE_ERROR;
  }
  if (EFI_ERROR(Status) && Private->HardwareNeedsStarting) {
    Mode->FrameBufferBase = 0;
  }
  Mode->FrameBufferSize =
      (UINTN)(Mode->Info->VerticalResolution * Mode->Info->PixelsPerScanLine) * (ModeData.ColorDepth / 8);

  Private->HardwareNeedsStarting = FALSE;
  return Status;
}

EFI_STATUS EFIAPI Tav410GraphicsOutputBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
                                          EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                                          EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX,
                                          UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width,
                                          UINTN Height, UINTN Delta) {
  TAV410_PRIVATE_DATA *Private =
      TAV410_PRIVATE_DATA_FROM_GRAPHICS_OUTPUT(This, TAV410_GOP_SOURCE_NAME, Tav410GopLineBltSignature);

  if ((UINT32)BltOperation >= EfiGraphicsOutputBltOperationMax || Width == 0 || Height == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Delta == 0) {
    Delta = Width * kBltPixelBytes;
  }

  const TAV410_MODE_DATA &Current = Private->ModeData[This->Mode->Mode];
  const UINTN Columns = Current.HorizontalResolution;
  const UINTN Lines = Current.VerticalResolution;
  const UINTN Pitch = Tav410PixelsPerScanLine(Current.HorizontalResolution);
  const UINTN PixelBytes = Current.ColorDepth / 8;

  if (BltOperation == EfiBltVideoToBltBuffer) {
    if (!Tav410SpanFits(SourceY, Height, Lines) || !Tav410SpanFits(SourceX, Width, Columns)) {
      return EFI_INVALID_PARAMETER;
    }
  } else {
    if (!Tav410SpanFits(DestinationY, Height, Lines) || !Tav410SpanFits(DestinationX, Width, Columns)) {
      return EFI_INVALID_PARAMETER;
    }
  }

  if (BltOperation == EfiBltVideoToVideo) {
    // The source may reach past the visible frame (PCI I/O refuses what lies outside the
    // BAR), but its offsets must not wrap around to somewhere inside it.
    if (!Tav410RectangleOffsetsFit(SourceX, SourceY, Width, Height, Pitch, PixelBytes)) {
      return EFI_INVALID_PARAMETER;
    }
    // A mode set that could not get its scratch buffer left none: take one for the current
    // mode now, as that SetMode would have.
    if (Private->LineBuffer == NULL) {
      Private->LineBuffer = (UINT8 *)AllocatePool(
          Tav410FrameBytes(Current.HorizontalResolution, Current.VerticalResolution, Current.ColorDepth));
      if (Private->LineBuffer == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
    }
  } else if (BltBuffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_PCI_IO_PROTOCOL *PciIo = Private->PciIo;
  EFI_TPL OriginalTpl = gBS->RaiseTPL(TPL_NOTIFY);

  switch (BltOperation) {
    case EfiBltVideoFill:
      for (UINTN Line = 0; Line < Height; Line++) {
        PciIo->Mem.Write(PciIo, EfiPciIoWidthFillUint32, tx410::TX410_FRAME_BUFFER_BAR,
                         Tav410FrameOffset(DestinationX, DestinationY, Line, Pitch, PixelBytes), Width,
                         BltBuffer);
      }
      break;

    case EfiBltVideoToBltBuffer:
      for (UINTN Line = 0; Line < Height; Line++) {
        PciIo->Mem.Read(PciIo, EfiPciIoWidthUint32, tx410::TX410_FRAME_BUFFER_BAR,
                        Tav410FrameOffset(SourceX, SourceY, Line, Pitch, PixelBytes), Width,
                        Tav410BltBufferAt(BltBuffer, DestinationX, DestinationY + Line, Delta));
      }
      break;

    case EfiBltBufferToVideo:
      for (UINTN Line = 0; Line < Height; Line++) {
        PciIo->Mem.Write(PciIo, EfiPciIoWidthUint32, tx410::TX410_FRAME_BUFFER_BAR,
                         Tav410FrameOffset(DestinationX, DestinationY, Line, Pitch, PixelBytes), Width,
                         Tav410BltBufferAt(BltBuffer, SourceX, SourceY + Line, Delta));
      }
      break;

    case EfiBltVideoToVideo:
      // The whole source goes to the scratch buffer first, so overlapping rectangles copy
      // correctly in every direction.
      for (UINTN Line = 0; Line < Height; Line++) {
        PciIo->Mem.Read(PciIo, EfiPciIoWidthUint32, tx410::TX410_FRAME_BUFFER_BAR,
                        Tav410FrameOffset(SourceX, SourceY, Line, Pitch, PixelBytes), Width,
                        Private->LineBuffer + Line * Width * PixelBytes);
      }
#ifdef TAV410_TEST_LINE_BUFFER_OVERRUN  // the strict firmware's gate test: one pixel past the buffer
      *(UINT32 *)(Private->LineBuffer + Tav410FrameBytes(Columns, Lines, Current.ColorDepth)) = 0;
#endif
      for (UINTN Line = 0; Line < Height; Line++) {
        PciIo->Mem.Write(PciIo, EfiPciIoWidthUint32, tx410::TX410_FRAME_BUFFER_BAR,
                         Tav410FrameOffset(DestinationX, DestinationY, Line, Pitch, PixelBytes), Width,
                         Private->LineBuffer + Line * Width * PixelBytes);
      }
      break;

    default:
      DebugAssert(TAV410_GOP_SOURCE_NAME, Tav410GopLineBltOperation, "((BOOLEAN)(0==1))");
      break;
  }

  gBS->RestoreTPL(OriginalTpl);
  return EFI_SUCCESS;
}
