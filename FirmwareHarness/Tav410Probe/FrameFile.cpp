/*
 * Turns the frame a GOP shows into a BMP file on the volume the probe's image came from. The save
 * reads the screen back through Blt, builds header and pixels in one pool buffer, and only then
 * opens the volume and replaces the file. One status runs through these steps, so a failure skips
 * the later ones and still reaches the code that frees both buffers.
 */
#include "FrameFile.h"

#include "Library/BaseMemoryLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Protocol/LoadedImage.h"
#include "Protocol/SimpleFileSystem.h"

namespace {

#pragma pack(push, 1)
// Packed because the two-byte Magic would otherwise push FileSize to offset 4 and make the record
// 56 bytes instead of 54.
struct BMP_HEADER {
  CHAR8 Magic[2];
  UINT32 FileSize;
  UINT32 Reserved;
  UINT32 PixelOffset;
  UINT32 InfoSize;
  INT32 Width;
  INT32 Height;  // negative: rows top to bottom
  UINT16 Planes;
  UINT16 BitsPerPixel;
  UINT32 Compression;
  UINT32 ImageSize;
  INT32 XPixelsPerMetre;
  INT32 YPixelsPerMetre;
  UINT32 ColoursUsed;
  UINT32 ColoursImportant;
};
#pragma pack(pop)
static_assert(sizeof(BMP_HEADER) == 54, "BMP file and info headers");
static_assert(offsetof(BMP_HEADER, InfoSize) == 14, "BMP file and info headers");

EFI_STATUS OpenVolume(EFI_HANDLE ImageHandle, EFI_FILE_PROTOCOL **Root) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = NULL;
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (!EFI_ERROR(Status)) {
    Status =
        gBS->HandleProtocol(Loaded->DeviceHandle, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&FileSystem);
  }
  if (!EFI_ERROR(Status)) {
    Status = FileSystem->OpenVolume(FileSystem, Root);
  }
  return Status;
}

EFI_STATUS WriteNewFile(EFI_FILE_PROTOCOL *Root, const CHAR16 *Path, VOID *Data, UINTN Size) {
  EFI_FILE_PROTOCOL *File = NULL;
  // The create flag makes this open succeed for a missing file too: an empty one is then made,
  // deleted and made again.
  const UINT64 Mode = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
  // Opening an existing file keeps its old length: delete it first.
  if (!EFI_ERROR(Root->Open(Root, &File, (CHAR16 *)Path, Mode, 0))) {
    // Delete also closes the handle, so File needs no Close before it is opened again.
    File->Delete(File);
  }
  EFI_STATUS Status = Root->Open(Root, &File, (CHAR16 *)Path, Mode, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Write takes the size wanted and gives back the size written; a short count without an error is
  // reported as a full volume.
  UINTN Written = Size;
  Status = File->Write(File, &Written, Data);
  if (!EFI_ERROR(Status) && Written != Size) {
    Status = EFI_VOLUME_FULL;
  }
  EFI_STATUS Closed = File->Close(File);
  // The write's error comes before that of Close, which counts only when all the data was
  // accepted.
  return EFI_ERROR(Status) ? Status : Closed;
}

}  // namespace

EFI_STATUS SaveFrameAsBmp(EFI_HANDLE ImageHandle, EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, const CHAR16 *Path) {
  const UINT32 Width = Gop->Mode->Info->HorizontalResolution;
  const UINT32 Height = Gop->Mode->Info->VerticalResolution;
  const UINTN PixelBytes = (UINTN)Width * Height * 4;
  auto *Pixels = (EFI_GRAPHICS_OUTPUT_BLT_PIXEL *)AllocatePool(PixelBytes);
  auto *File = (UINT8 *)AllocatePool(sizeof(BMP_HEADER) + PixelBytes);
  // Stands when either allocation fails, as the Blt is then skipped.
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (Pixels != NULL && File != NULL) {
    Status = Gop->Blt(Gop, Pixels, EfiBltVideoToBltBuffer, 0, 0, 0, 0, Width, Height, 0);
  }
  if (!EFI_ERROR(Status)) {
    BMP_HEADER Header;
    ZeroMem(&Header, sizeof(Header));
    Header.Magic[0] = 'B';
    Header.Magic[1] = 'M';
    // In mode 0 this is 640 * 480 * 4 + 54 = 1228854 bytes.
    Header.FileSize = (UINT32)(sizeof(BMP_HEADER) + PixelBytes);
    Header.PixelOffset = sizeof(BMP_HEADER);
    Header.InfoSize = 40;
    Header.Width = (INT32)Width;
    Header.Height = -(INT32)Height;
    Header.Planes = 1;
    // Four-byte pixels also keep each row a multiple of four bytes, as BMP demands, so the rows
    // need no padding.
    Header.BitsPerPixel = 32;  // blue, green, red, unused: the Blt pixel as it is
    Header.ImageSize = (UINT32)PixelBytes;
    Header.XPixelsPerMetre = 2835;
    Header.YPixelsPerMetre = 2835;
    CopyMem(File, &Header, sizeof(Header));
    CopyMem(File + sizeof(Header), Pixels, PixelBytes);
    EFI_FILE_PROTOCOL *Root = NULL;
    Status = OpenVolume(ImageHandle, &Root);
    if (!EFI_ERROR(Status)) {
      Status = WriteNewFile(Root, Path, File, sizeof(BMP_HEADER) + PixelBytes);
      Root->Close(Root);
    }
  }
  if (Pixels != NULL) {
    FreePool(Pixels);
  }
  if (File != NULL) {
    FreePool(File);
  }
  return Status;
}
