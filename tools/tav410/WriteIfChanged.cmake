# tav410_write_if_changed(FILE CONTENT): FILE holds CONTENT, written only when it differs, so
# that a generated header the build refreshes each time rebuilds nothing while it is the same.
# Included by the build-time scripts (cmake -P) that generate the tool's headers.
function(tav410_write_if_changed file content)
  set(old "")
  if(EXISTS ${file})
    file(READ ${file} old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE ${file} "${content}")
  endif()
endfunction()
