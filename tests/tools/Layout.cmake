# docs/layout.md names every top-level folder of the tree and every folder under tools/, as
# `NAME/` or in the first cell of a row of its own; a folder added without its row fails here.
#   cmake -DSOURCE_DIR=<tree> -P Layout.cmake
cmake_minimum_required(VERSION 3.25)
file(READ ${SOURCE_DIR}/docs/layout.md layout)
# What .gitignore keeps out of the tree (build trees, run output), and git's own folder.
set(untracked build out .git)
set(problems "")
foreach(parent "" "tools/")
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/${parent} ${SOURCE_DIR}/${parent}* ${SOURCE_DIR}/${parent}.*)
  foreach(child ${children})
    if(NOT IS_DIRECTORY ${SOURCE_DIR}/${parent}${child} OR (parent STREQUAL "" AND child IN_LIST untracked))
      continue()
    endif()
    # Named whole, or as the row of a folder beneath it (`Hardware/Tx410/`).
    string(FIND "${layout}" "`${parent}${child}/`" at)
    if(at EQUAL -1)
      string(FIND "${layout}" "| `${parent}${child}/" at)
    endif()
    if(at EQUAL -1 AND parent STREQUAL "tools/")
      # A folder under tools/ may be named inside the tools/ row by its own name.
      string(FIND "${layout}" "`${child}/`" at)
    endif()
    if(at EQUAL -1)
      string(APPEND problems "\n  ${parent}${child}/")
    endif()
  endforeach()
endforeach()
if(problems)
  message(FATAL_ERROR "docs/layout.md does not name these folders of the tree:${problems}")
endif()
message(STATUS "docs/layout.md names every top-level folder and every folder under tools/")
