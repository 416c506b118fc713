# add_uefi_image(NAME <name> SUBSYSTEM <efi_application|efi_boot_service_driver>
#                SOURCES <files...> [INCLUDES <dirs...>] [DEFINES <defs...>])
# Compiles each source for x86_64-unknown-windows and links a PE32+ image <name>.efi with
# lld-link into ${CMAKE_BINARY_DIR}/images. The image has no import table and base
# relocations, and nothing from a C or C++ runtime.
find_program(TAV410_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(TAV410_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

# -fno-jump-tables: the images are held to a size budget, and a switch's table of targets
# costs more bytes than the compares that replace it.
set(TAV410_UEFI_CXX_FLAGS
    --target=x86_64-unknown-windows -std=c++17 -ffreestanding -fno-exceptions -fno-rtti
    -fno-threadsafe-statics -mno-red-zone -fno-stack-protector -mno-stack-arg-probe -fshort-wchar
    -Os -fno-jump-tables -ffunction-sections -fdata-sections -Wall -Wextra -Werror -Wno-unused-parameter)
set(TAV410_IMAGE_DIR ${CMAKE_BINARY_DIR}/images)

function(add_uefi_image)
  cmake_parse_arguments(IMG "" "NAME;SUBSYSTEM" "SOURCES;INCLUDES;DEFINES" ${ARGN})
  set(objdir ${CMAKE_BINARY_DIR}/uefi-obj/${IMG_NAME})
  set(objects)
  set(incflags)
  foreach(inc ${IMG_INCLUDES})
    list(APPEND incflags -I${inc})
  endforeach()
  set(defflags)
  foreach(def ${IMG_DEFINES})
    list(APPEND defflags -D${def})
  endforeach()
  foreach(src ${IMG_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    string(REPLACE "/" "_" objname ${rel})
    set(obj ${objdir}/${objname}.obj)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
      COMMAND ${TAV410_CLANGXX} ${TAV410_UEFI_CXX_FLAGS} ${incflags} ${defflags} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs}
      DEPFILE ${obj}.d
      COMMENT "UEFI ${IMG_NAME}: ${rel}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(image ${TAV410_IMAGE_DIR}/${IMG_NAME}.efi)
  add_custom_command(
    OUTPUT ${image}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TAV410_IMAGE_DIR}
    COMMAND ${TAV410_LLD_LINK} /nologo /subsystem:${IMG_SUBSYSTEM} /entry:_ModuleEntryPoint /nodefaultlib
            /dll /implib:${objdir}/${IMG_NAME}.lib /opt:ref /opt:icf /filealign:32 /merge:.rdata=.text /out:${image} ${objects}
    DEPENDS ${objects}
    COMMENT "Linking UEFI image ${IMG_NAME}.efi"
    VERBATIM)
  add_custom_target(${IMG_NAME}_image ALL DEPENDS ${image})
  set_property(GLOBAL APPEND PROPERTY TAV410_UEFI_IMAGES ${image})
endfunction()
