# The EDK II environment of one firmware build (build-sct.sh, build-ovmf-verifying.sh), for the
# subshell that runs its `build`: the workspace WS, which links the shared edk2 tree as WS/edk2,
# and PACKAGES_PATH as given. Sourced; `edk2_environment WS PACKAGES_PATH` changes into WS.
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
