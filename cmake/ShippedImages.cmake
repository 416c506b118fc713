# What ships, made from the driver's images: the option ROM, the signed images and the signed
# option ROM, and the `cmake --install` rules that gather them with their SHA-256 list.
# tav410_sign_image(<name>) signs the images of other targets the same way.
# Host builds only: the ROM packer is the host tool `tav410 rom`.
#
# Layout under ${TAV410_IMAGE_DIR}: <processor>/Tav410Dxe.efi and <processor>/Tav410Dxe.signed.efi,
# Tav410Dxe.rom and Tav410Dxe.signed.rom (an image for each processor, x86-64 first), and the
# binary module for a board's firmware: Tav410Dxe.inf, Tav410Dxe.dsc.inc, Tav410Dxe.fdf.inc.

# One ROM image for each EFI image, in the order given, packed by `tav410 rom` as a user packs
# them: one packer, one set of options.
function(tav410_pack_option_rom rom)
  add_custom_command(
    OUTPUT ${rom}
    COMMAND tav410 rom ${ARGN} --out ${rom}
    DEPENDS ${ARGN} tav410
    COMMENT "Packing option ROM ${rom}"
    VERBATIM)
endfunction()

# The test pair Debian 12's ovmf package ships and enrols in OVMF_VARS_4M.snakeoil.fd (the
# 2022.11 firmware's), from the package scripts/fetch-firmware.sh fetches at its pinned version:
# the same pair on every machine, whatever ovmf it has installed (Debian 13's has a pair of its
# own). The key is decrypted only into a temporary file for the moment of signing. Its private
# key is public: an install signed with it says so (cmake/WarnTestSigned.cmake).
execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/fetch-firmware.sh --generation 2022.11 --arch amd64
                OUTPUT_VARIABLE test_pair_root ERROR_VARIABLE test_pair_errors RESULT_VARIABLE test_pair_result
                OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "^.*\n" "" test_pair_root "${test_pair_root}")
if(NOT test_pair_result EQUAL 0)
  message(STATUS "No test pair: scripts/fetch-firmware.sh --generation 2022.11 failed:\n${test_pair_errors}")
  set(test_pair_root ${CMAKE_BINARY_DIR}/no-test-pair)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scripts/fetched.list)
set(TAV410_TEST_SIGNING_KEY ${test_pair_root}/usr/share/ovmf/PkKek-1-snakeoil.key)
set(TAV410_TEST_SIGNING_CERT ${test_pair_root}/usr/share/ovmf/PkKek-1-snakeoil.pem)
# Empty: the test pair. (Build folders made before the pair was fetched hold the installed
# ovmf's path, the old default: that is the test pair too.)
set(TAV410_SIGNING_KEY "" CACHE FILEPATH "Private key (PEM) that signs the images (empty: the test pair)")
set(TAV410_SIGNING_CERT "" CACHE FILEPATH "Certificate (PEM) of the signing key (empty: the test pair)")
if(TAV410_SIGNING_KEY STREQUAL "" OR TAV410_SIGNING_KEY STREQUAL "/usr/share/ovmf/PkKek-1-snakeoil.key")
  set(TAV410_SIGNING_KEY ${TAV410_TEST_SIGNING_KEY})
endif()
if(TAV410_SIGNING_CERT STREQUAL "" OR TAV410_SIGNING_CERT STREQUAL "/usr/share/ovmf/PkKek-1-snakeoil.pem")
  set(TAV410_SIGNING_CERT ${TAV410_TEST_SIGNING_CERT})
endif()
set(TAV410_SIGNING_KEY_PASSPHRASE snakeoil CACHE STRING "Passphrase of the signing key (empty: not encrypted)")
set(TAV410_SIGNING_KEY_PASSPHRASE_FILE "" CACHE FILEPATH
    "File whose first line is the signing key's passphrase, in place of TAV410_SIGNING_KEY_PASSPHRASE")
# The passphrase reaches openssl through a file, never a command line (which every process on
# the machine can read): the file given, or one this build writes into a folder of its own
# that only its owner may enter.
set(TAV410_PASSPHRASE_FILE "")
if(TAV410_SIGNING_KEY_PASSPHRASE_FILE)
  set(TAV410_PASSPHRASE_FILE ${TAV410_SIGNING_KEY_PASSPHRASE_FILE})
elseif(NOT TAV410_SIGNING_KEY_PASSPHRASE STREQUAL "")
  set(private_dir ${CMAKE_BINARY_DIR}/signing)
  file(MAKE_DIRECTORY ${private_dir})
  file(CHMOD ${private_dir} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(TAV410_PASSPHRASE_FILE ${private_dir}/passphrase)
  set(old_passphrase "")
  if(EXISTS ${TAV410_PASSPHRASE_FILE})
    file(READ ${TAV410_PASSPHRASE_FILE} old_passphrase)
  endif()
  # Rewritten only when it changes, so that a configure alone signs nothing anew.
  if(NOT old_passphrase STREQUAL "${TAV410_SIGNING_KEY_PASSPHRASE}\n")
    file(WRITE ${TAV410_PASSPHRASE_FILE} "${TAV410_SIGNING_KEY_PASSPHRASE}\n")
  endif()
  file(CHMOD ${TAV410_PASSPHRASE_FILE} FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
endif()
find_program(TAV410_SBSIGN sbsign)
find_program(TAV410_OPENSSL openssl)
if(TAV410_SBSIGN AND TAV410_OPENSSL AND EXISTS ${TAV410_SIGNING_KEY} AND EXISTS ${TAV410_SIGNING_CERT})
  set(TAV410_CAN_SIGN ON)
else()
  message(STATUS "Signing off: sbsign, openssl or the key pair ${TAV410_SIGNING_KEY} is missing")
  set(TAV410_CAN_SIGN OFF)
endif()

# <processor>/<name>.signed.efi beside each processor's <name>.efi, made by the target
# <name>_signed (with TAV410_CAN_SIGN only).
function(tav410_sign_image name)
  set(outputs)
  foreach(processor ${TAV410_PROCESSORS})
    set(in ${TAV410_IMAGE_DIR_${processor}}/${name}.efi)
    set(out ${TAV410_IMAGE_DIR_${processor}}/${name}.signed.efi)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E env --unset=TAV410_SIGNING_KEY_PASSPHRASE
              TAV410_SIGNING_KEY_PASSPHRASE_FILE=${TAV410_PASSPHRASE_FILE}
              ${CMAKE_SOURCE_DIR}/cmake/sign-efi.sh ${TAV410_SIGNING_KEY} ${TAV410_SIGNING_CERT} ${in} ${out}
      DEPENDS ${in} ${name}_${processor}_image ${CMAKE_SOURCE_DIR}/cmake/sign-efi.sh ${TAV410_PASSPHRASE_FILE}
      COMMENT "Signing ${processor}/${name}.efi"
      VERBATIM)
    list(APPEND outputs ${out})
  endforeach()
  add_custom_target(${name}_signed ALL DEPENDS ${outputs})
endfunction()

set(TAV410_DRIVER_ROM ${TAV410_IMAGE_DIR}/Tav410Dxe.rom)
set(TAV410_SIGNED_DRIVER_ROM ${TAV410_IMAGE_DIR}/Tav410Dxe.signed.rom)
# The driver's images, one per processor, in the order the ROMs hold them; `tav410 rom` packs
# the same by default.
set(rom_images)
set(signed_rom_images)
foreach(processor ${TAV410_PROCESSORS})
  list(APPEND rom_images ${TAV410_IMAGE_DIR_${processor}}/Tav410Dxe.efi)
  list(APPEND signed_rom_images ${TAV410_IMAGE_DIR_${processor}}/Tav410Dxe.signed.efi)
endforeach()
set(TAV410_ROM_IMAGES ${rom_images} CACHE INTERNAL "")
tav410_pack_option_rom(${TAV410_DRIVER_ROM} ${rom_images})
set(rom_outputs ${TAV410_DRIVER_ROM})
if(TAV410_CAN_SIGN)
  tav410_sign_image(Tav410Dxe)
  tav410_pack_option_rom(${TAV410_SIGNED_DRIVER_ROM} ${signed_rom_images})
  list(APPEND rom_outputs ${TAV410_SIGNED_DRIVER_ROM})
endif()
add_custom_target(tav410_rom_and_signed ALL DEPENDS ${rom_outputs})
add_dependencies(tav410_rom_and_signed Tav410Dxe_image)
if(TAV410_CAN_SIGN)
  add_dependencies(tav410_rom_and_signed Tav410Dxe_signed)
endif()

# The binary module a board's platform firmware builds into its DXE firmware volume: its .inf,
# which names the images by their folders, and the lines a platform's DSC and FDF add, beside
# the images (cmake/board/; docs/shipping.md, "On a board"). Its version is the driver's.
set(driver_header ${CMAKE_SOURCE_DIR}/OptionRomPkg/Tavrel410Dxe/Tav410.h)
file(STRINGS ${driver_header} version_line REGEX "^#define TAV410_VERSION_TEXT \"[0-9.]+\"$")
if(NOT version_line MATCHES "\"([0-9.]+)\"")
  message(FATAL_ERROR "${driver_header} defines no TAV410_VERSION_TEXT \"<digits and dots>\" for Tav410Dxe.inf")
endif()
set(TAV410_DRIVER_VERSION ${CMAKE_MATCH_1})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${driver_header})
configure_file(${CMAKE_SOURCE_DIR}/cmake/board/Tav410Dxe.inf.in ${TAV410_IMAGE_DIR}/Tav410Dxe.inf @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/board/Tav410Dxe.dsc.inc ${TAV410_IMAGE_DIR}/Tav410Dxe.dsc.inc COPYONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/board/Tav410Dxe.fdf.inc ${TAV410_IMAGE_DIR}/Tav410Dxe.fdf.inc COPYONLY)

# `cmake --install`: what ships, the driver's image for each processor and its option ROM,
# signed too when this build signs, and their SHA-256 list; paths relative to the images
# folder, kept below share/tav410.
set(TAV410_SHIPPED Tav410Dxe.rom Tav410Dxe.inf Tav410Dxe.dsc.inc Tav410Dxe.fdf.inc)
foreach(processor ${TAV410_PROCESSORS})
  list(APPEND TAV410_SHIPPED ${processor}/Tav410Dxe.efi)
endforeach()
if(TAV410_CAN_SIGN)
  list(APPEND TAV410_SHIPPED Tav410Dxe.signed.rom)
  foreach(processor ${TAV410_PROCESSORS})
    list(APPEND TAV410_SHIPPED ${processor}/Tav410Dxe.signed.efi)
  endforeach()
endif()
set(TAV410_SHIPPED_DIR share/tav410)
foreach(file ${TAV410_SHIPPED})
  get_filename_component(subdir ${file} DIRECTORY)
  install(FILES ${TAV410_IMAGE_DIR}/${file} DESTINATION ${TAV410_SHIPPED_DIR}/${subdir})
endforeach()
# Each image's debug companion beside it, so that the installed `tav410 explain --log` names the
# function and line of a fault in the driver; the firmware never sees them.
foreach(processor ${TAV410_PROCESSORS})
  install(FILES ${TAV410_IMAGE_DIR}/${processor}/Tav410Dxe.debug DESTINATION ${TAV410_SHIPPED_DIR}/${processor})
endforeach()
install(CODE "set(TAV410_INSTALLED_DIR \"${TAV410_SHIPPED_DIR}\")\nset(TAV410_INSTALLED_FILES \"${TAV410_SHIPPED}\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/WriteSha256List.cmake)
install(CODE "set(TAV410_TEST_SIGNING_CERT \"${TAV410_TEST_SIGNING_CERT}\")\nset(TAV410_SIGNING_CERT \"${TAV410_SIGNING_CERT}\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/WarnTestSigned.cmake)
