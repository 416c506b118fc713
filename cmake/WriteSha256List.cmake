# Install step: writes SHA256SUMS beside the installed images, in the format that
# `sha256sum --check` reads. Set by the install rule: TAV410_INSTALLED_DIR (relative to the
# prefix) and TAV410_INSTALLED_FILES (names in that folder).
set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${TAV410_INSTALLED_DIR}")
set(list "")
foreach(name ${TAV410_INSTALLED_FILES})
  file(SHA256 "${dir}/${name}" hash)
  string(APPEND list "${hash}  ${name}\n")
endforeach()
file(WRITE "${dir}/SHA256SUMS" "${list}")
message(STATUS "Written: ${dir}/SHA256SUMS")
