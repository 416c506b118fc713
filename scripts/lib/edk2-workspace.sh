# The EDK II environment of one firmware build (build-sct.sh, build-ovmf-verifying.sh), for the
# subshell that runs its `build`: the workspace WS, which links the shared edk2 tree as WS/edk2,
# and PACKAGES_PATH as given. Sourced; `edk2_environment WS PACKAGES_PATH` changes into WS.
# `edk2_aarch64_lto_stub WS` gives an AArch64 build in WS the LTO helper library it links.
edk2_environment() {
  # edksetup.sh and BaseTools' wrappers keep a PYTHON_COMMAND that is set (lib/edk2-tree.sh).
  [ -n "${PYTHON_COMMAND:-}" ] || { echo "edk2: PYTHON_COMMAND is not set (edk2_tree sets it)" >&2; return 1; }
  export WORKSPACE=$1 PACKAGES_PATH=$2 EDK_TOOLS_PATH=$1/edk2/BaseTools
  cd "$1" || return 1
  # The build's configuration in the workspace: without a Conf folder here, edksetup.sh would
  # write it into the shared edk2 tree, and another build would load it from there.
  mkdir -p Conf
  set +u
  set --  # edksetup.sh reads the arguments of whoever sources it
  . edk2/edksetup.sh >/dev/null
  set -u
}

# GCC5's AArch64 link flags take edk2's LTO helper library from $WORKSPACE/BaseTools/Bin/GccLto;
# Debian's tree has only its assembly source, which Debian's own build assembles as done here.
# Needs edk2_dir (edk2_tree).
edk2_aarch64_lto_stub() {
  local ws=$1 lto=$edk2_dir/BaseTools/Bin/GccLto/liblto-aarch64.s
  [ -f "$lto" ] || { echo "edk2: edk2 ${edk2_version:-} has no $lto to assemble" >&2; return 1; }
  command -v aarch64-linux-gnu-gcc >/dev/null ||
    { echo "edk2: no aarch64-linux-gnu-gcc (scripts/install-deps.sh installs it)" >&2; return 1; }
  mkdir -p "$ws/BaseTools/Bin/GccLto"
  aarch64-linux-gnu-gcc -c -fpic "$lto" -o "$ws/BaseTools/Bin/GccLto/liblto-aarch64.a" ||
    { echo "edk2: assembling $lto failed" >&2; return 1; }
}
