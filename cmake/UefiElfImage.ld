/* The layout of an image linked as ELF for tools/elf2pe: the ELF addresses are the PE image's
   relative addresses, so each part whose access differs starts at a 4 KiB boundary, and the
   PE headers take the first page. Code and read-only data are read and execute; tables of
   addresses (.data.rel.ro, written by the loader's relocations), data and zeroed data are read
   and write. The dynamic tables at the end are the converter's input (the relocations) and
   are left out of the PE image. */
SECTIONS {
  . = 0x1000;
  .text : { *(.text .text.*) *(.rodata .rodata.* .srodata .srodata.*) }
  . = ALIGN(0x1000);
  .data : { *(.data.rel.ro .data.rel.ro.*) *(.data .data.* .sdata .sdata.*) *(.got .got.*) }
  .bss : { *(.sbss .sbss.* .bss .bss.* COMMON) }
  . = ALIGN(0x1000);
  .rela.dyn : { *(.rela.*) }
  .dynamic : { *(.dynamic) }
  .dynsym : { *(.dynsym) }
  .dynstr : { *(.dynstr) }
  /DISCARD/ : { *(.comment) *(.riscv.attributes) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
