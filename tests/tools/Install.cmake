# `cmake --install` gathers exactly what ships, the driver image of each processor in the
# processor's folder, the option ROM (and their signed forms when the build has them) and the
# binary module's .inf and DSC and FDF lines, each image's debug companion (for tav410 explain), whose .inf names the images where they lie,
# identical to the build's, with a SHA-256 list that names each once and that
# `sha256sum --check` accepts; and the tav410 command in bin/. Images signed with the public
# test key get a warning on the install's output and a WARNING file beside SHA256SUMS; images
# signed with another key none.
#   cmake -DBUILD_DIR=<build tree> -DIMAGE_DIR=<build images> -DPREFIX=<scratch> -DSOURCE_DIR=<tree>
#         -DTEST_CERT=<test pair's certificate> -DTEST_SIGNED=<ON when the build signs with it>
#         [-DSBSIGN=<sbsign> -DOPENSSL=<openssl>] -P Install.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE install_errors)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc})")
endif()

set(expected Tav410Dxe.rom Tav410Dxe.inf Tav410Dxe.dsc.inc Tav410Dxe.fdf.inc x86_64/Tav410Dxe.efi aarch64/Tav410Dxe.efi
    riscv64/Tav410Dxe.efi)
if(EXISTS ${IMAGE_DIR}/Tav410Dxe.signed.rom)
  list(APPEND expected Tav410Dxe.signed.rom x86_64/Tav410Dxe.signed.efi aarch64/Tav410Dxe.signed.efi
       riscv64/Tav410Dxe.signed.efi)
endif()
set(dir ${PREFIX}/share/tav410)
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
# The images' debug companions, for the installed tool's explain; not in the shipped list.
set(wanted ${expected} SHA256SUMS x86_64/Tav410Dxe.debug aarch64/Tav410Dxe.debug riscv64/Tav410Dxe.debug)
if(TEST_SIGNED)
  list(APPEND wanted WARNING)
endif()
list(TRANSFORM wanted PREPEND share/tav410/)
list(APPEND wanted bin/tav410)
list(SORT wanted)
if(NOT installed STREQUAL wanted)
  message(FATAL_ERROR "installed: ${installed}\nwanted: ${wanted}")
endif()

set(list "")
foreach(name ${expected})
  file(SHA256 ${IMAGE_DIR}/${name} built)
  file(SHA256 ${dir}/${name} copied)
  if(NOT built STREQUAL copied)
    message(FATAL_ERROR "${name}: the installed file differs from the build's")
  endif()
  string(APPEND list "${built}  ${name}\n")
endforeach()
file(READ ${dir}/SHA256SUMS written)
if(NOT written STREQUAL list)
  message(FATAL_ERROR "SHA256SUMS reads:\n${written}\nnot:\n${list}")
endif()
find_program(SHA256SUM sha256sum)
if(SHA256SUM)
  execute_process(COMMAND ${SHA256SUM} --check --strict SHA256SUMS WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "sha256sum --check refuses SHA256SUMS")
  endif()
endif()

# The binary module's .inf names each processor's image where the install put it, beside it.
file(STRINGS ${dir}/Tav410Dxe.inf binaries REGEX "^[ ]*PE32\\|")
set(named "")
foreach(line ${binaries})
  string(REGEX REPLACE "^[ ]*PE32\\|([^|]+)\\|.*$" "\\1" image "${line}")
  if(NOT EXISTS ${dir}/${image})
    message(FATAL_ERROR "Tav410Dxe.inf names ${image}, which the install has not")
  endif()
  list(APPEND named ${image})
endforeach()
if(NOT named STREQUAL "x86_64/Tav410Dxe.efi;aarch64/Tav410Dxe.efi;riscv64/Tav410Dxe.efi")
  message(FATAL_ERROR "Tav410Dxe.inf names the images ${named}, not those of x86_64, aarch64 and riscv64")
endif()

# The installed command runs on its own.
execute_process(COMMAND ${PREFIX}/bin/tav410 --version RESULT_VARIABLE rc OUTPUT_VARIABLE version)
if(NOT rc EQUAL 0 OR NOT version MATCHES "^Tav410Dxe ")
  message(FATAL_ERROR "the installed tav410 --version gave ${rc}: ${version}")
endif()

if(TEST_SIGNED)
  # CMake wraps a warning's lines where the words fall.
  string(REGEX REPLACE "[ \n]+" " " flat_errors "${install_errors}")
  string(FIND "${flat_errors}" "signed with the public test key" warned)
  file(READ ${dir}/WARNING warning)
  string(FIND "${warning}" "x86_64/Tav410Dxe.signed.efi" named)
  if(warned EQUAL -1 OR named EQUAL -1)
    message(FATAL_ERROR "the install did not warn of the test key:\n${install_errors}\nWARNING:\n${warning}")
  endif()
endif()

# An image signed with a key of one's own is no cause for the warning.
if(SBSIGN AND OPENSSL AND TEST_SIGNED)
  set(own ${PREFIX}/own)
  file(MAKE_DIRECTORY ${own}/share/tav410/x86_64)
  execute_process(COMMAND ${OPENSSL} req -x509 -newkey rsa:2048 -nodes -keyout ${own}/key.pem -out ${own}/cert.pem
                          -subj /CN=own -days 1
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND ${SBSIGN} --key ${own}/key.pem --cert ${own}/cert.pem
                          --output ${own}/share/tav410/x86_64/Tav410Dxe.signed.efi ${IMAGE_DIR}/x86_64/Tav410Dxe.efi
                  RESULT_VARIABLE sign_rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0 OR NOT sign_rc EQUAL 0)
    message(FATAL_ERROR "could not sign with a fresh key (${rc}, ${sign_rc})")
  endif()
  file(WRITE ${own}/share/tav410/WARNING "left from before")
  execute_process(COMMAND ${CMAKE_COMMAND} -DCMAKE_INSTALL_PREFIX=${own} -DTAV410_INSTALLED_DIR=share/tav410
                          -DTAV410_INSTALLED_FILES=x86_64/Tav410Dxe.signed.efi -DTAV410_TEST_SIGNING_CERT=${TEST_CERT}
                          -DTAV410_SIGNING_CERT=${own}/cert.pem -P ${SOURCE_DIR}/cmake/WarnTestSigned.cmake
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE own_errors)
  if(NOT rc EQUAL 0 OR EXISTS ${own}/share/tav410/WARNING OR own_errors MATCHES "test key")
    message(FATAL_ERROR "an image signed with another key was taken for a test-signed one:\n${own_errors}")
  endif()
endif()
file(REMOVE_RECURSE ${PREFIX})
