# The committed register reference is the one the build writes.
#   cmake -DBUILT=<build>/docs/registers.md -DCOMMITTED=<source>/docs/registers.md -P RegisterReference.cmake
cmake_minimum_required(VERSION 3.25)
file(READ ${BUILT} built)
file(READ ${COMMITTED} committed)
if(NOT built STREQUAL committed)
  message(FATAL_ERROR "${COMMITTED} is stale: the build wrote ${BUILT}; copy it over "
                      "(or run 'tav410 registers --out docs/registers.md') and commit it")
endif()
