# The card in Debian 13's RISC-V firmware (qemu-efi-riscv64, EDK II 2025.02, on OpenSBI) on
# QEMU's virt machine, which starts the ROM's RISC-V 64 image (label "qemu"): the main run with
# the probe and 20 cycles, Debian 13's riscv64 kernel on efifb, and the device's trace of the
# bring-up and the mode sets against the host simulation's; and the SCT's cases built
# for RISCV64 on the card (label "sct"). Debian 12 has no RISC-V firmware, so these runs boot
# the fetched one (qemu_2025_firmware_riscv64); it has no Secure Boot, so the Secure Boot
# firmware is the project's own build of the same source with the build's signing certificate
# enrolled (qemu_riscv64_secureboot_build, fixture riscv64_secureboot_firmware). Included from
# FirmwareHarness/CMakeLists.txt, which defines qemu_runner.
set(riscv64_runs ${CMAKE_BINARY_DIR}/qemu/riscv64)
set(on_riscv64 --arch riscv64 --images ${TAV410_IMAGE_DIR} --timeout 600)
add_test(NAME qemu_riscv64_device
         COMMAND ${Python3_EXECUTABLE} ${qemu_runner} device ${on_riscv64} --out ${riscv64_runs}/device
                 --png-tool $<TARGET_FILE:bmp2png>)
set_tests_properties(qemu_riscv64_device PROPERTIES FIXTURES_SETUP qemu_riscv64_device_pictures)
add_test(NAME qemu_riscv64_linux
         COMMAND ${Python3_EXECUTABLE} ${qemu_runner} linux ${on_riscv64} --out ${riscv64_runs}/linux)
set_tests_properties(qemu_riscv64_linux PROPERTIES FIXTURES_SETUP qemu_riscv64_linux_pictures)
# The card's trace of Start and a mode set of each mode from the RISC-V image, against the
# host simulation's.
add_test(NAME qemu_riscv64_trace
         COMMAND ${Python3_EXECUTABLE} ${qemu_runner} trace ${on_riscv64} --out ${riscv64_runs}/trace
                 --tav410 $<TARGET_FILE:tav410>)
set_tests_properties(qemu_riscv64_device qemu_riscv64_linux qemu_riscv64_trace PROPERTIES LABELS qemu TIMEOUT 900
                     FIXTURES_REQUIRED "tx410_qemu;firmware_2025_riscv64")

# Builds it and enrols the keys in the project's QEMU; fails unless the store then says
# SetupMode 0 and SecureBoot 1.
add_test(NAME qemu_riscv64_secureboot_build COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-riscv-secureboot.sh)
set_tests_properties(qemu_riscv64_secureboot_build PROPERTIES LABELS qemu TIMEOUT 3600
                     FIXTURES_SETUP riscv64_secureboot_firmware
                     FIXTURES_REQUIRED "tx410_qemu;firmware_2025_riscv64")

add_test(NAME sct_riscv64_build COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-sct.sh RISCV64)
set_tests_properties(sct_riscv64_build PROPERTIES LABELS sct TIMEOUT 3600 FIXTURES_SETUP sct_riscv64_package
                     SKIP_RETURN_CODE 77)
add_test(NAME sct_riscv64_card
         COMMAND ${Python3_EXECUTABLE} ${qemu_runner} sct-card --arch riscv64 --images ${TAV410_IMAGE_DIR}
                 --out ${CMAKE_BINARY_DIR}/sct/riscv64-card --timeout 1500)
set_tests_properties(sct_riscv64_card PROPERTIES LABELS sct TIMEOUT 1800
                     FIXTURES_REQUIRED "tx410_qemu;firmware_2025_riscv64;sct_riscv64_package"
                     SKIP_REGULAR_EXPRESSION "${TAV410_NO_SCT_SOURCE}")

set(TAV410_QEMU_RISCV64_PICTURES ${riscv64_runs}/device CACHE INTERNAL "")
set(TAV410_QEMU_RISCV64_LINUX_PICTURES ${riscv64_runs}/linux CACHE INTERNAL "")
