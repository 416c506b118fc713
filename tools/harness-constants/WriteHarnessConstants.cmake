# Writes OUT: what TOOL prints, with "sources" added, the SHA-256 of each of SOURCES (relative
# to SOURCE_DIR), the headers the constants come from.
#   cmake -DTOOL=... -DOUT=... -DSOURCE_DIR=... -DSOURCES=<a.h;b.h> -P WriteHarnessConstants.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${TOOL} OUTPUT_VARIABLE json RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed (${status})")
endif()
string(JSON json SET "${json}" sources "{}")
foreach(source ${SOURCES})
  file(SHA256 ${SOURCE_DIR}/${source} digest)
  string(JSON json SET "${json}" sources "${source}" "\"${digest}\"")
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/../tav410/WriteIfChanged.cmake)
tav410_write_if_changed(${OUT} "${json}\n")
