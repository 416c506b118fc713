// Converts a position-independent ELF image (linked with `ld.lld -pie` and the project's
// linker script) into a PE32+ EFI image, for processors whose compiler writes only ELF.
//
// The ELF's addresses become the PE image's relative virtual addresses unchanged, so the
// code's PC-relative references, which the linker resolved, stay right. Its loadable sections
// become PE sections, one for each run of sections with the same access (read and execute,
// read, read and write), each starting at a 4 KiB boundary; a section both writable and
// executable is refused. Each absolute address the ELF's dynamic relocations name
// (R_RISCV_RELATIVE) becomes a DIR64 base relocation, with the address it holds written in
// place for the image base 0. Nothing is imported.
//
// Anything the converter cannot carry over faithfully is refused, naming the relocation or
// section at fault: a relocation type it does not know, a relocation outside the image's
// sections, a writable and executable section, no entry point in an executable section, an
// import, a floating-point calling convention.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace elf2pe {

struct ConvertResult {
  std::vector<uint8_t> Image;  // the PE32+ file; empty on failure
  std::string Error;
  bool Ok() const { return Error.empty(); }
};

// Elf: the linked file. Subsystem: the PE subsystem (10 application, 11 boot-service driver,
// 12 runtime driver).
ConvertResult ConvertElfToPe(const std::vector<uint8_t> &Elf, uint16_t Subsystem);

// Where the PE image's sections sit and how its file is laid out.
constexpr uint32_t kSectionAlignment = 0x1000;
constexpr uint32_t kFileAlignment = 0x20;
constexpr uint64_t kImageBase = 0;  // the loader relocates the image to wherever it allocates it

}  // namespace elf2pe
