# The card's runs on Debian 13's firmware, EDK II 2025.02 (label "qemu"), beside the same runs
# on Debian 12's 2022.11 that every other run boots: the card with the probe and 20 cycles,
# Linux's efifb, Secure Boot with each ROM, and the card on the strictnx build
# (EFI_MEMORY_ATTRIBUTE_PROTOCOL), whose probe is the removable-media boot application since
# that build has no shell. Each generation is fetched once (scripts/fetch-firmware.sh) and cached.
# Included from FirmwareHarness/CMakeLists.txt, which defines qemu_runner.
foreach(debian_arch amd64 arm64 riscv64)
  add_test(NAME qemu_2025_firmware_${debian_arch}
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/fetch-firmware.sh --generation 2025.02 --arch ${debian_arch})
  set_tests_properties(qemu_2025_firmware_${debian_arch} PROPERTIES LABELS qemu TIMEOUT 600
                       FIXTURES_SETUP firmware_2025_${debian_arch})
endforeach()

# Seconds for each boot of a run (the harness's --timeout), by processor, about six times what
# one takes on this machine alone (TCG): the card run 45 s on x86-64 and 41 s on AArch64, the
# others 15-35 s; the test's own limit leaves the harness a minute to report a hang itself.
set(firmware_2025_boot_x86_64 240)
set(firmware_2025_boot_aarch64 300)
foreach(arch x86_64 aarch64)
  if(arch STREQUAL "x86_64")
    set(debian_arch amd64)
  else()
    set(debian_arch arm64)
  endif()
  set(boot ${firmware_2025_boot_${arch}})
  math(EXPR whole "${boot} + 60")
  set(runs ${CMAKE_BINARY_DIR}/qemu/2025.02/${arch})
  set(on_2025 --arch ${arch} --firmware 2025.02 --images ${TAV410_IMAGE_DIR} --timeout ${boot})
  add_test(NAME qemu_2025_${arch}_device
           COMMAND ${Python3_EXECUTABLE} ${qemu_runner} device ${on_2025} --out ${runs}/device
                   --png-tool $<TARGET_FILE:bmp2png>)
  add_test(NAME qemu_2025_${arch}_strictnx
           COMMAND ${Python3_EXECUTABLE} ${qemu_runner} device ${on_2025} --strictnx --out ${runs}/strictnx
                   --png-tool $<TARGET_FILE:bmp2png>)
  add_test(NAME qemu_2025_${arch}_linux
           COMMAND ${Python3_EXECUTABLE} ${qemu_runner} linux ${on_2025} --out ${runs}/linux)
  set(arch_runs qemu_2025_${arch}_device qemu_2025_${arch}_strictnx qemu_2025_${arch}_linux)
  if(TAV410_CAN_SIGN)
    add_test(NAME qemu_2025_${arch}_secureboot
             COMMAND ${Python3_EXECUTABLE} ${qemu_runner} secureboot ${on_2025} --out ${runs}/secureboot
                     --tav410 $<TARGET_FILE:tav410>)
    # Three boots, one for each ROM.
    math(EXPR secure_whole "3 * ${boot} + 60")
  else()
    # Without signed images the Secure Boot run cannot happen; say so rather than skip it.
    add_test(NAME qemu_2025_${arch}_secureboot
             COMMAND sh -c "echo 'FAILED secureboot: no signed images (sbsign, openssl or the key pair was missing when this build was configured)' >&2; exit 1")
    set(secure_whole 10)
  endif()
  list(APPEND arch_runs qemu_2025_${arch}_secureboot)
  set_tests_properties(${arch_runs} PROPERTIES LABELS qemu TIMEOUT ${whole}
                       FIXTURES_REQUIRED "tx410_qemu;firmware_2025_${debian_arch}")
  # tests/qemu checks the card run's pictures as it does those on 2022.11.
  set_tests_properties(qemu_2025_${arch}_device PROPERTIES FIXTURES_SETUP qemu_2025_${arch}_device_pictures)
  set(TAV410_QEMU_2025_${arch}_PICTURES ${runs}/device CACHE INTERNAL "")
  set_tests_properties(qemu_2025_${arch}_secureboot PROPERTIES TIMEOUT ${secure_whole})
endforeach()
