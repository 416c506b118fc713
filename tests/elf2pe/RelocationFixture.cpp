// An image whose absolute addresses the host test knows (BuiltImagesTest.cpp): a table, found
// by its marker, of the addresses of objects that each begin with their own name, in read-only
// data, data and zeroed data, of a place inside one, and of the entry point. Built for every
// processor like the shipped images, so that each image build's relocations are checked.
#include "Library/UefiDriverEntryPoint.h"

namespace {

struct Named {
  char Name[8];
  UINT64 Value;
};

const Named kInReadOnlyData = {"RODATA!", 1};
Named gInData = {"DATA!!!", 2};
UINT64 gZeroed[8];
const char kText[] = "STRING!";

}  // namespace

struct RelocationTable {
  char Marker[8];
  const void *Entries[7];
};

extern "C" const RelocationTable kRelocationTable = {
    "RELOCS!",
    {&kInReadOnlyData, &gInData, &gInData.Value, kText, &gZeroed[0], &gZeroed[5],
     (const void *)&_ModuleEntryPoint}};

EFI_STATUS ProcessModuleEntryPointList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Reading the table keeps it, and what it points at, in the image.
  const volatile RelocationTable *Table = &kRelocationTable;
  gZeroed[1] = (UINT64)Table->Entries[1];
  return EFI_SUCCESS;
}
