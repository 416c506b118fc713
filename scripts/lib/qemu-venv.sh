# QEMU's configure makes a Python venv in its build folder (pyvenv/) whose meson imports
# mesonbuild from wherever configure found it: here Debian 13's meson, unpacked and put on
# PYTHONPATH. Every build rule of that folder runs pyvenv/bin/meson, so without that variable a
# later `ninja` there fails with "No module named 'mesonbuild'". A .pth file in the venv puts
# the unpacked meson on the venv's own path instead. Sourced by build-qemu.sh and
# build-qemu-fuzz.sh.
#
#   qemu_venv_add_path BUILD_DIR PYTHON_PATH   the folders of PYTHON_PATH (colon-separated) on
#                                              the path of BUILD_DIR's pyvenv
qemu_venv_add_path() {
  local build=$1 path=$2 site found=
  for site in "$build"/pyvenv/lib/python3*/site-packages; do
    [ -d "$site" ] || continue
    tr ':' '\n' <<<"$path" | sed '/^$/d' >"$site/tav410-meson.pth"
    found=1
  done
  [ -n "$found" ] || { echo "qemu-venv: configure made no venv in $build/pyvenv" >&2; return 1; }
  "$build/pyvenv/bin/python3" -c 'import mesonbuild' 2>/dev/null ||
    { echo "qemu-venv: the venv in $build/pyvenv still finds no meson" >&2; return 1; }
}
