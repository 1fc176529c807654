# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the tools and tests (bash): the Linux architectures the
# programs are built for, as tools/targets.py reads them from the table of
# targets, how each is built, and what its programs need.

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

# The configure presets that CMakePresets.json defines.
known_presets() {
  cmake --list-presets=configure 2>/dev/null | sed -n 's/^ *"\([^"]*\)".*/\1/p'
}

# select_arches NAME WANTED: sets the array `arches` to the Debian
# architectures to build. WANTED is a comma-separated list of Debian
# architectures or OCI platforms, or "all" (every row of the table), or
# empty: every row whose preset exists, each other one named on standard
# error as not built. An architecture asked for by name or through "all"
# whose preset is missing is an error (status 2), as is a name no row has.
select_arches() {
  local name=$1 wanted=$2 presets item
  presets=$(known_presets)
  arches=()
  local -a items=()
  if [[ -z $wanted ]]; then
    local row
    for row in "${platform_table[@]}"; do
      platform_fields "$row"
      if grep -qx "$preset" <<<"$presets"; then
        arches+=("$arch")
      else
        echo "$name: $platform ($arch) not built: no preset '$preset' here" >&2
      fi
    done
    return 0
  fi
  if [[ $wanted == all ]]; then
    mapfile -t items < <(platform_column arch)
  else
    IFS=, read -r -a items <<<"$wanted"
  fi
  local bad=0
  for item in "${items[@]}"; do
    if ! platform_row "$item"; then
      echo "$name: no architecture or platform '$item'; known:$(for row in "${platform_table[@]}"; do
        platform_fields "$row"
        printf ' %s (%s)' "$arch" "$platform"
      done)" >&2
      bad=1
    elif ! grep -qx "$preset" <<<"$presets"; then
      echo "$name: $platform ($arch) asked for, but there is no preset '$preset'" >&2
      bad=1
    elif [[ " ${arches[*]} " != *" $arch "* ]]; then
      arches+=("$arch")
    fi
  done
  ((bad == 0)) || exit 2
  ((${#arches[@]})) || { echo "$name: no architecture chosen" >&2; exit 2; }
}

# check_prerequisites NAME PACKAGE...: fails (status 2), naming every
# missing Debian package at once, unless the packages given and those that
# build each architecture in `arches` (the model's build_packages: its
# compiler and its C library) are installed.
check_prerequisites() {
  local name=$1 pkg
  shift
  local -a needed=("$@" cmake dpkg-dev) missing=() packages
  for arch in "${arches[@]}"; do
    platform_row "$arch"
    read -r -a packages <<<"$builds"
    needed+=("${packages[@]}")
  done
  for pkg in "${needed[@]}"; do
    dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done
  if ((${#missing[@]})); then
    echo "$name: missing Debian packages: ${missing[*]}" >&2
    exit 2
  fi
}

# release_build ARCH: builds what ARCH's release files hold (the programs,
# their manual pages, the package's changelog) with its preset, tests left
# out, in build/release-ARCH, and sets build_dir to that folder.
release_build() {
  platform_row "$1"
  build_dir=build/release-$1
  cmake --preset "$preset" -B "$build_dir" -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build_dir" >/dev/null
}

# build_programs ARCH DEST: builds ARCH's programs (release_build) and lays
# them, stripped, in DEST/bin.
build_programs() {
  release_build "$1"
  cmake --install "$build_dir" --prefix "$2" --strip --component programs >/dev/null
}

# reproducible_tar DIR OUT PATH...: writes the tar archive OUT of the PATHs
# under DIR: sorted, every entry dated SOURCE_DATE_EPOCH and owned by 0:0,
# with no extended header that carries a time or a process number, and the
# whole archive ended as tar readers expect it.
reproducible_tar() {
  local dir=$1 out=$2
  shift 2
  tar --format=posix --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime \
    --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    -C "$dir" -cf "$out" "$@"
}
