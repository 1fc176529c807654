#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs one platform's image from the layout that tools/image.sh wrote, the
# way a container runtime does: the image is taken out of the multi-platform
# index by its platform (skopeo), unpacked into an OCI bundle (umoci) and run
# by runc, once for each case below, with the arguments a `docker run` or a
# Kubernetes pod's command and args would give. Foreign platforms run
# through qemu-user (binfmt_misc). Skipped (status 77) where runc, umoci or
# skopeo is missing, or without root.
#
# usage: image_test.sh LAYOUT TAG PLATFORM PROGRAM...
#        e.g. image_test.sh build/oci 1.0.0 linux/arm/v7 arglist argcount quotient
set -euo pipefail
layout=$1
tag=$2
platform=$3
shift 3
programs=("$@")

for tool in runc umoci skopeo jq; do
  command -v "$tool" >/dev/null ||
    { echo "$tool is missing (Debian: $tool): not checked"; exit 77; }
done
((EUID == 0)) || { echo "runc needs root here: not checked"; exit 77; }
[[ -f $layout/index.json ]] || { echo "FAIL: no image layout in $layout"; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
IFS=/ read -r os arch variant <<<"$platform"
skopeo copy -q --override-os "$os" --override-arch "$arch" \
  ${variant:+--override-variant "$variant"} "oci:$layout:$tag" "oci:$tmp/image:run"
umoci unpack --image "$tmp/image:run" "$tmp/bundle" >/dev/null
bundle=$tmp/bundle
config=$(cat "$bundle/config.json")

status=0
# The image holds the programs and the licence, nothing else.
want=$(printf 'usr/bin/%s\n' "${programs[@]}"; echo usr/share/doc/tinytools/LICENSE)
have=$(cd "$bundle/rootfs" && find . -type f -o -type l | sed 's|^\./||' | sort)
if [[ $have != "$(sort <<<"$want")" ]]; then
  printf 'FAIL: the image holds:\n%s\n' "$have"
  status=1
fi

# The image is the platform's: its config says so, and its programs are built
# for that machine (a mislabelled amd64 image would pass every run below).
declare -A machine=([amd64]="Advanced Micro Devices X86-64" [arm64]=AArch64 [arm]=ARM [ppc64le]=PowerPC64
  [s390x]='IBM S/390')
image_platform=$(skopeo inspect --config "oci:$tmp/image:run" |
  jq -r '[.os, .architecture] | join("/")')
elf_machine=$(readelf -h "$bundle/rootfs/usr/bin/${programs[0]}" |
  sed -n 's/^ *Machine: *//p')
if [[ $image_platform != "$os/$arch" || $elf_machine != "${machine[$arch]}" ]]; then
  echo "FAIL: image for $image_platform, programs for $elf_machine, not $platform"
  status=1
fi

# Small enough to pull anywhere: at most 200 KiB of layers.
layers=$(skopeo inspect --raw "oci:$tmp/image:run" | jq '[.layers[].size] | add')
echo "$platform: $layers bytes of layers"
((layers <= 200 * 1024)) || { echo "FAIL: layers larger than 200 KiB"; status=1; }

# check NAME STATUS OUT ERR INPUT ENTRYPOINT|- ARG...: runs the container with
# the image's entrypoint (-) or another, the arguments and INPUT on standard
# input, and compares its output, error output and exit status.
n=0
check() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4 input=$5 entrypoint=$6
  shift 6
  local args
  if [[ $entrypoint == - ]]; then
    args=$(jq -c '.process.args + $ARGS.positional' --args "$@" <<<"$config")
  else
    args=$(jq -nc '$ARGS.positional' --args "$entrypoint" "$@")
  fi
  jq --argjson args "$args" '.process.args = $args | .process.terminal = false' \
    <<<"$config" >"$bundle/config.json"
  n=$((n + 1))
  local got=0
  printf '%s' "$input" >"$tmp/in"
  runc run --bundle "$bundle" "tinytools-image-test-$$-$n" <"$tmp/in" \
    >"$tmp/out" 2>"$tmp/err" || got=$?
  if [[ $got != "$want_status" ]] || ! cmp -s "$tmp/out" <(printf '%s' "$want_out") ||
    ! cmp -s "$tmp/err" <(printf '%s' "$want_err"); then
    echo "FAIL $platform $name: status $got (want $want_status)"
    echo "  out: $(od -c "$tmp/out" | head -5)"
    echo "  err: $(cat "$tmp/err")"
    status=1
  else
    echo "ok   $platform $name"
  fi
}

check "entrypoint, an empty argument" 101 \
  $'argc is 2\nargv[0]is /usr/bin/arglist\nargv[1]is \n' "" "" - ""
check "entrypoint, blanks" 101 \
  $'argc is 3\nargv[0]is /usr/bin/arglist\nargv[1]is  two  blanks \nargv[2]is x\n' "" "" - \
  " two  blanks " x
check "entrypoint, a % sign" 101 \
  $'argc is 2\nargv[0]is /usr/bin/arglist\nargv[1]is 50%s off%n\n' "" "" - "50%s off%n"
check "argcount through PATH" 101 $'argc is 4\n' "" "" argcount a "" "b c"
check "quotient reads standard input" 0 $'v =-3.000000\n' "" "-7,2" quotient
check "quotient, a zero divisor" 1 "" $'quotient: division by zero\n' "7,0" quotient
exit $status
