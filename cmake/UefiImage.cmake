# add_uefi_image(NAME <name> SUBSYSTEM <efi_application|efi_boot_service_driver>
#                SOURCES <files...> [INCLUDES <dirs...>] [DEFINES <defs...>] [OUTPUT_DIRECTORY <dir>])
# For every processor of TAV410_PROCESSORS: compiles each source, with the platform layer of the
# processor, for the processor's target and links a PE32+ image
# ${CMAKE_BINARY_DIR}/images/<processor>/<name>.efi (or <dir>/<processor>/<name>.efi). The image
# has no import table and base relocations, and nothing from a C or C++ runtime. Targets:
# <name>_<processor>_image for each image, <name>_image for all of them.
find_program(TAV410_CLANGXX NAMES clang++ REQUIRED)
find_program(TAV410_LLD_LINK NAMES lld-link REQUIRED)
find_program(TAV410_LD_LLD NAMES ld.lld REQUIRED)
find_program(TAV410_LLVM_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 REQUIRED)

# The processors, by the names of their image folders; for each, its compiler target, its own
# compiler flags, how its image is linked (LINK pe: lld-link for MACHINE; LINK elf: ld.lld and
# tools/elf2pe) and the folders of Platform/Library/ it takes, its own first. A processor is
# added here, in Platform/Library/<folder>/ and Platform/Include/<folder>/ProcessorBind.h.
set(TAV410_PROCESSORS x86_64 aarch64 riscv64)
set(TAV410_PROCESSOR_x86_64_TARGET x86_64-unknown-windows)
# -mno-sse: the images do no floating point, and general-register stores are the smaller code
# for the few wide copies and fills the compiler makes (the driver's image is held to 16 KiB).
set(TAV410_PROCESSOR_x86_64_FLAGS -mno-red-zone -mno-sse)
set(TAV410_PROCESSOR_x86_64_LINK pe)
set(TAV410_PROCESSOR_x86_64_MACHINE x64)
set(TAV410_PROCESSOR_x86_64_LIBRARY_FOLDERS X64)
set(TAV410_PROCESSOR_aarch64_TARGET aarch64-unknown-windows)
# Device memory faults on unaligned accesses: the compiler may not merge narrow ones into them.
# A frame record in every function, leaves too, and x29 kept for it: the firmware's exception
# dump walks the x29 chain, and faults again on a chain that an ordinary use of x29 broke.
# -funwind-tables: without Windows unwind information clang 14 stores x30 below x29, a record
# reversed; with it, x29 then x30. The tables themselves are cut from each object
# (OBJECT_DROP_SECTIONS): the firmware does not read them, and they cost over 1 KiB.
set(TAV410_PROCESSOR_aarch64_FLAGS -mstrict-align -fno-omit-frame-pointer -mno-omit-leaf-frame-pointer -funwind-tables)
set(TAV410_PROCESSOR_aarch64_OBJECT_DROP_SECTIONS .pdata .xdata)
set(TAV410_PROCESSOR_aarch64_LINK pe)
set(TAV410_PROCESSOR_aarch64_MACHINE arm64)
set(TAV410_PROCESSOR_aarch64_LIBRARY_FOLDERS AArch64 AlignedMemory SerialIo)
# RISC-V 64: clang 14 writes only ELF for it and lld-link has no RISC-V, so the image is linked
# as a position-independent ELF and converted (cmake/UefiElfImage.ld, tools/elf2pe).
# rv64imac and lp64: no floating point (firmware need not enable the unit), compressed
# instructions (EDK II builds itself with them). medany: code and data anywhere, reached
# PC-relative. -fpie with hidden symbols: no GOT, and tables of addresses land in
# .data.rel.ro, apart from the code. -mno-relax: lld 14 cannot relax. Without a fast
# unaligned-access extension the compiler merges no narrow accesses into unaligned ones.
set(TAV410_PROCESSOR_riscv64_TARGET riscv64-unknown-elf)
# s0 as the frame pointer in every function, leaves too, for a debugger's or a dump's walk.
set(TAV410_PROCESSOR_riscv64_FLAGS -march=rv64imac -mabi=lp64 -mcmodel=medany -mno-relax -fpie -fvisibility=hidden
                                   -fno-omit-frame-pointer -mno-omit-leaf-frame-pointer
                                   # No shrink-wrapping: clang 19 would set up the frame record
                                   # only past a function's early exits.
                                   -mllvm -enable-shrink-wrap=false)
set(TAV410_PROCESSOR_riscv64_LINK elf)
set(TAV410_PROCESSOR_riscv64_LIBRARY_FOLDERS RiscV64 AlignedMemory SerialIo)
set(TAV410_ELF_IMAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/UefiElfImage.ld)

# -fno-jump-tables: the images are held to a size budget, and a switch's table of targets
# costs more bytes than the compares that replace it. -g -gdwarf: DWARF in every object (it
# changes no code), which only the debug companion of each image keeps (below).
set(TAV410_UEFI_CXX_FLAGS
    -std=c++17 -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-stack-protector
    -mno-stack-arg-probe -fshort-wchar -Os -fno-jump-tables -ffunction-sections -fdata-sections -Wall -Wextra
    -Werror -Wno-unused-parameter -g -gdwarf)
# The option ROMs sit here; each processor's images in the folder of its name.
set(TAV410_IMAGE_DIR ${CMAKE_BINARY_DIR}/images)
foreach(processor ${TAV410_PROCESSORS})
  set(TAV410_IMAGE_DIR_${processor} ${TAV410_IMAGE_DIR}/${processor})
endforeach()

# One image for one processor: the build of the image, with the processor as its parameter.
function(add_uefi_image_for processor)
  cmake_parse_arguments(IMG "" "NAME;SUBSYSTEM;OUTPUT_DIRECTORY" "SOURCES;INCLUDES;DEFINES" ${ARGN})
  set(objdir ${CMAKE_BINARY_DIR}/uefi-obj/${processor}/${IMG_NAME})
  set(imagedir ${TAV410_IMAGE_DIR_${processor}})
  if(IMG_OUTPUT_DIRECTORY)
    set(imagedir ${IMG_OUTPUT_DIRECTORY}/${processor})
  endif()
  set(flags --target=${TAV410_PROCESSOR_${processor}_TARGET} ${TAV410_PROCESSOR_${processor}_FLAGS}
            ${TAV410_UEFI_CXX_FLAGS})
  foreach(inc ${PLATFORM_INCLUDE_DIR} ${IMG_INCLUDES})
    list(APPEND flags -I${inc})
  endforeach()
  foreach(def ${IMG_DEFINES})
    list(APPEND flags -D${def})
  endforeach()
  set(objects)
  foreach(src ${IMG_SOURCES} ${PLATFORM_UEFI_SOURCES_${processor}})
    get_filename_component(abs ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    string(REPLACE "/" "_" objname ${rel})
    set(obj ${objdir}/${objname}.obj)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
      COMMAND ${TAV410_CLANGXX} ${flags} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs}
      DEPFILE ${obj}.d
      COMMENT "UEFI ${IMG_NAME} (${processor}): ${rel}"
      VERBATIM)
    set(drop_sections)
    foreach(section ${TAV410_PROCESSOR_${processor}_OBJECT_DROP_SECTIONS})
      # Marked for the linker to leave out, not removed: a removal renumbers the symbols that
      # the address-significance table (/opt:icf's guide) refers to.
      list(APPEND drop_sections --set-section-flags=${section}=noload,readonly)
    endforeach()
    if(drop_sections)
      add_custom_command(OUTPUT ${obj} COMMAND ${TAV410_LLVM_OBJCOPY} ${drop_sections} ${obj} APPEND)
    endif()
    list(APPEND objects ${obj})
  endforeach()
  set(image ${imagedir}/${IMG_NAME}.efi)
  # <name>.debug beside the image: the same image with the objects' DWARF, for llvm-symbolizer
  # (tav410 explain names a faulting address's function and line from it). Its code and data
  # stand at the addresses the shipped image has them.
  set(debug ${imagedir}/${IMG_NAME}.debug)
  if(TAV410_PROCESSOR_${processor}_LINK STREQUAL "elf")
    # --gc-sections and --icf=all as lld-link's /opt:ref and /opt:icf. The ELF is the debug
    # companion: its addresses are the PE image's, and tools/elf2pe leaves the DWARF behind.
    add_custom_command(
      OUTPUT ${image} ${debug}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${imagedir}
      COMMAND ${TAV410_LD_LLD} -pie --no-dynamic-linker -z norelro -e _ModuleEntryPoint --gc-sections
              --icf=all -T ${TAV410_ELF_IMAGE_SCRIPT} -o ${debug} ${objects}
      COMMAND $<TARGET_FILE:elf2pe> --subsystem ${IMG_SUBSYSTEM} ${debug} ${image}
      DEPENDS ${objects} ${TAV410_ELF_IMAGE_SCRIPT} elf2pe
      COMMENT "Linking UEFI image ${processor}/${IMG_NAME}.efi (ELF, converted)"
      VERBATIM)
  else()
    # The companion is linked again from the same objects with /debug:dwarf, which adds the
    # DWARF sections after the image's own and a debug directory at the end of .text: nothing
    # of the image moves.
    set(link_flags /nologo /machine:${TAV410_PROCESSOR_${processor}_MACHINE} /subsystem:${IMG_SUBSYSTEM}
                   /entry:_ModuleEntryPoint /nodefaultlib /dll /opt:ref /opt:icf /filealign:32 /merge:.rdata=.text)
    add_custom_command(
      OUTPUT ${image} ${debug}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${imagedir}
      COMMAND ${TAV410_LLD_LINK} ${link_flags} /implib:${objdir}/${IMG_NAME}.lib /out:${image} ${objects}
      COMMAND ${TAV410_LLD_LINK} ${link_flags} /implib:${objdir}/${IMG_NAME}.debug.lib /debug:dwarf /out:${debug}
              ${objects}
      DEPENDS ${objects}
      COMMENT "Linking UEFI image ${processor}/${IMG_NAME}.efi"
      VERBATIM)
  endif()
  add_custom_target(${IMG_NAME}_${processor}_image ALL DEPENDS ${image})
  set_property(GLOBAL APPEND PROPERTY TAV410_UEFI_IMAGES ${image})
endfunction()

function(add_uefi_image)
  cmake_parse_arguments(IMG "" "NAME" "" ${ARGN})
  add_custom_target(${IMG_NAME}_image ALL)
  foreach(processor ${TAV410_PROCESSORS})
    add_uefi_image_for(${processor} ${ARGN})
    add_dependencies(${IMG_NAME}_image ${IMG_NAME}_${processor}_image)
  endforeach()
endfunction()
