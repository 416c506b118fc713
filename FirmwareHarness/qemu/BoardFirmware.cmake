# A board's platform firmware with the driver in its DXE volume (scripts/build-board-firmware.sh:
# the binary module Tav410Dxe.inf of the images folder, built by EDK II into copies of OVMF's
# and ArmVirtQemu's DSC and FDF), and the card with no ROM booting it: the driver must start from
# the firmware volume, its file named by the module's FILE_GUID, and pass the device run's
# checks. Included by FirmwareHarness/CMakeLists.txt (qemu_runner, the tx410_qemu fixture).
# RiscVVirtQemu's build (RISCV64) is here too; its runs are board-run.sh's.
foreach(board X64:x86_64:900 AARCH64:aarch64:1200)
  string(REPLACE ":" ";" board ${board})
  list(GET board 0 arch)
  list(GET board 1 processor)
  list(GET board 2 ctest_seconds)
  add_test(NAME qemu_board_firmware_${processor}
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-board-firmware.sh ${arch} ${TAV410_IMAGE_DIR})
  set_tests_properties(qemu_board_firmware_${processor} PROPERTIES LABELS qemu TIMEOUT 3600
                       FIXTURES_SETUP board_firmware_${processor})
  add_test(NAME qemu_board_device_${processor}
           COMMAND ${CMAKE_COMMAND} -E env PYTHON=${Python3_EXECUTABLE}
                   ${CMAKE_CURRENT_LIST_DIR}/board-device.sh ${arch} ${TAV410_IMAGE_DIR}
                   ${CMAKE_BINARY_DIR}/qemu/board/${processor} --png-tool $<TARGET_FILE:bmp2png>)
  set_tests_properties(qemu_board_device_${processor} PROPERTIES LABELS qemu TIMEOUT ${ctest_seconds}
                       FIXTURES_REQUIRED "tx410_qemu;board_firmware_${processor}")
endforeach()
add_test(NAME qemu_board_firmware_riscv64
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-board-firmware.sh RISCV64 ${TAV410_IMAGE_DIR})
set_tests_properties(qemu_board_firmware_riscv64 PROPERTIES LABELS qemu TIMEOUT 3600
                     FIXTURES_SETUP board_firmware_riscv64)
