// The headers of a PE32+ image as the converter writes them: the DOS header that points at
// the PE signature, the COFF file header, the PE32+ optional header with its 16 data
// directories, the section table, and base relocation blocks. Firmware's loader reads these
// bytes, so each field's place is pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace elf2pe::pe {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the headers are written as the host lays them out");

struct DosHeader {
  uint16_t Magic;  // "MZ"
  uint16_t Unused[29];
  uint32_t PeHeaderOffset;  // e_lfanew
};
static_assert(sizeof(DosHeader) == 64 && offsetof(DosHeader, PeHeaderOffset) == 0x3C);

struct CoffHeader {
  uint32_t Signature;  // "PE\0\0", ahead of the COFF header proper
  uint16_t Machine;
  uint16_t NumberOfSections;
  uint32_t TimeDateStamp;
  uint32_t PointerToSymbolTable;
  uint32_t NumberOfSymbols;
  uint16_t SizeOfOptionalHeader;
  uint16_t Characteristics;
};
static_assert(sizeof(CoffHeader) == 24 && offsetof(CoffHeader, Machine) == 4 &&
              offsetof(CoffHeader, SizeOfOptionalHeader) == 20);

struct DataDirectory {
  uint32_t VirtualAddress;
  uint32_t Size;
};

constexpr unsigned kDataDirectories = 16;
constexpr unsigned kBaseRelocationDirectory = 5;

struct OptionalHeader64 {
  uint16_t Magic;  // 0x20B
  uint8_t MajorLinkerVersion;
  uint8_t MinorLinkerVersion;
  uint32_t SizeOfCode;
  uint32_t SizeOfInitializedData;
  uint32_t SizeOfUninitializedData;
  uint32_t AddressOfEntryPoint;
  uint32_t BaseOfCode;
  uint64_t ImageBase;
  uint32_t SectionAlignment;
  uint32_t FileAlignment;
  uint16_t MajorOperatingSystemVersion;
  uint16_t MinorOperatingSystemVersion;
  uint16_t MajorImageVersion;
  uint16_t MinorImageVersion;
  uint16_t MajorSubsystemVersion;
  uint16_t MinorSubsystemVersion;
  uint32_t Win32VersionValue;
  uint32_t SizeOfImage;
  uint32_t SizeOfHeaders;
  uint32_t CheckSum;
  uint16_t Subsystem;
  uint16_t DllCharacteristics;
  uint64_t SizeOfStackReserve;
  uint64_t SizeOfStackCommit;
  uint64_t SizeOfHeapReserve;
  uint64_t SizeOfHeapCommit;
  uint32_t LoaderFlags;
  uint32_t NumberOfRvaAndSizes;
  DataDirectory Directories[kDataDirectories];
};
static_assert(sizeof(OptionalHeader64) == 240 && offsetof(OptionalHeader64, AddressOfEntryPoint) == 16 &&
              offsetof(OptionalHeader64, ImageBase) == 24 &&
              offsetof(OptionalHeader64, SectionAlignment) == 32 &&
              offsetof(OptionalHeader64, SizeOfImage) == 56 && offsetof(OptionalHeader64, Subsystem) == 68 &&
              offsetof(OptionalHeader64, NumberOfRvaAndSizes) == 108 &&
              offsetof(OptionalHeader64, Directories) == 112);

struct SectionHeader {
  char Name[8];
  uint32_t VirtualSize;
  uint32_t VirtualAddress;
  uint32_t SizeOfRawData;
  uint32_t PointerToRawData;
  uint32_t PointerToRelocations;
  uint32_t PointerToLinenumbers;
  uint16_t NumberOfRelocations;
  uint16_t NumberOfLinenumbers;
  uint32_t Characteristics;
};
static_assert(sizeof(SectionHeader) == 40 && offsetof(SectionHeader, VirtualSize) == 8 &&
              offsetof(SectionHeader, PointerToRawData) == 20 &&
              offsetof(SectionHeader, Characteristics) == 36);

// A block of base relocations: the page's RVA and the block's size, then 16-bit entries of a
// type (high 4 bits) and an offset in the page (low 12).
struct BaseRelocationBlock {
  uint32_t PageRva;
  uint32_t BlockSize;
};
static_assert(sizeof(BaseRelocationBlock) == 8);

constexpr uint16_t DosMagic = 0x5A4D;         // "MZ"
constexpr uint32_t PeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t Pe32PlusMagic = 0x20B;
constexpr uint16_t FileExecutableImage = 0x0002;
constexpr uint16_t FileLargeAddressAware = 0x0020;
constexpr uint16_t FileDll = 0x2000;
constexpr uint16_t DllHighEntropyVa = 0x0020;
constexpr uint16_t DllDynamicBase = 0x0040;
constexpr uint16_t DllNxCompatible = 0x0100;
constexpr uint32_t SectionCode = 0x00000020;
constexpr uint32_t SectionInitializedData = 0x00000040;
constexpr uint32_t SectionUninitializedData = 0x00000080;
constexpr uint32_t SectionDiscardable = 0x02000000;
constexpr uint32_t SectionExecute = 0x20000000;
constexpr uint32_t SectionRead = 0x40000000;
constexpr uint32_t SectionWrite = 0x80000000;
constexpr uint16_t RelocationAbsolute = 0;  // padding of a block to a multiple of 4 bytes
constexpr uint16_t RelocationDir64 = 10;

}  // namespace elf2pe::pe
