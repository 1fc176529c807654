# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the scripts and tests (bash): the Linux architectures the
# programs are built for, with their names as tools/targets.py derives them
# from the table of targets, and the lines that time a long script's steps.

# The names of each Linux target, as the model of the targets derives them;
# one of them is the machine that builds, the others are cross-built.
targets=$(realpath "$(dirname "${BASH_SOURCE[0]}")/targets.py")
mapfile -t platform_table < <("$targets" table --system linux debian triplet qemu musl libc oci preset is_builder build_packages)
((${#platform_table[@]})) || { echo "${0##*/}: $targets read no Linux target" >&2; exit 2; }

# platform_fields ROW: sets arch, triplet, qemu, musl, libc, platform (the
# OCI platform), preset (the configure preset that builds its programs),
# builder (yes for the machine that builds, else no) and builds (the Debian
# packages that build its programs, blank-separated) from ROW.
platform_fields() {
  # shellcheck disable=SC2034 # the fields are for the callers
  read -r arch triplet qemu musl libc platform preset builder builds <<<"$1"
}

# platform_row ARCH_OR_PLATFORM: sets the fields of platform_fields from
# the row that names it by Debian architecture or by OCI platform; fails
# where no row does.
platform_row() {
  local row
  for row in "${platform_table[@]}"; do
    platform_fields "$row"
    [[ $1 == "$arch" || $1 == "$platform" ]] && return 0
  done
  return 1
}

# platform_column NAME: the field NAME of every row, one a line.
# cross_column NAME: the same of every row but the machine that builds.
platform_column() {
  local row
  for row in "${platform_table[@]}"; do
    platform_fields "$row"
    echo "${!1}"
  done
}
cross_column() {
  local row
  for row in "${platform_table[@]}"; do
    platform_fields "$row"
    [[ $builder == yes ]] || echo "${!1}"
  done
}

# step TEXT: one line on standard error as a long step starts: the tool's
# name (step_name, else the script's), TEXT, and the seconds it has run;
# first, where a step was running, a line with how long that one took.
# steps_done: that line for the last step, then the total.
step() {
  step_took
  step_text=$* step_start=$SECONDS
  echo "${step_name:-${0##*/}}: $* ($SECONDS s)" >&2
}
step_took() {
  [[ -z ${step_text:-} ]] ||
    echo "${step_name:-${0##*/}}: took $((SECONDS - step_start)) s: $step_text" >&2
}
steps_done() {
  step_took
  step_text=""
  echo "${step_name:-${0##*/}}: done, $SECONDS s in all" >&2
}
