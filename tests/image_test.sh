#!/bin/bash
# SPDX-License-Identifier: MIT
# Checks one platform's image in the layout that tools/release.py image wrote. First
# what can be read without running it: the image is taken out of the
# multi-platform index by its platform (skopeo) and unpacked (umoci); it
# must hold the programs and the licence only, built for that platform, in
# layers that are whole tar archives and small. Then it is run the way a
# container runtime does, by runc on the unpacked OCI bundle, once for each
# case below, with the arguments a `docker run` or a Kubernetes pod's
# command and args would give; foreign platforms run through qemu-user
# (binfmt_misc). Skipped (status 77), with the reason, where runc, umoci or
# skopeo is missing; and where the image passed what can be read but cannot
# run here (without root, or with no qemu-user entry for the platform).
#
# usage: image_test.sh LAYOUT TAG PLATFORM PROGRAM...
#        e.g. image_test.sh build/oci 1.0.0 linux/arm/v7 arglist argcount quotient
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=tests/platform_checks.sh
source "$here/platform_checks.sh"
# shellcheck source=tests/container_checks.sh
source "$here/container_checks.sh"
# shellcheck source=tools/platforms.sh
source "$here/../tools/platforms.sh"
layout=$1
tag=$2
platform=$3
shift 3
programs=("$@")

need_tools "not checked" runc umoci skopeo jq
[[ -f $layout/index.json ]] || { echo "FAIL: no image layout in $layout"; exit 1; }
platform_row "$platform" || { echo "FAIL: $platform is no platform of tools/targets.txt"; exit 1; }

scratch
IFS=/ read -r os os_arch variant <<<"$platform"
skopeo copy -q --override-os "$os" --override-arch "$os_arch" \
  ${variant:+--override-variant "$variant"} "oci:$layout:$tag" "oci:$tmp/image:run"
rootless=()
((EUID == 0)) || rootless=(--rootless)
umoci unpack "${rootless[@]}" --image "$tmp/image:run" "$tmp/bundle" >/dev/null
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
# for that machine (a mislabelled amd64 image would pass every run below, and
# an armhf program would run under the armel platform's emulator).
image_platform=$(skopeo inspect --config "oci:$tmp/image:run" |
  jq -r '[.os, .architecture] | join("/")')
elf=$(elf_of "$bundle/rootfs/usr/bin/${programs[0]}")
if [[ $image_platform != "$os/$os_arch" || $elf != "${elf_expected[$arch]}" ]]; then
  echo "FAIL: image for $image_platform, programs $elf; want $os/$os_arch, ${elf_expected[$arch]}"
  status=1
fi

# Every layer is a whole tar archive, which strict readers (scanners, GNU
# tar) accept. The check itself must refuse a layer cut right after its last
# member, the way a layer that ends without its end-of-archive blocks looks.
layers=$(skopeo inspect --raw "oci:$tmp/image:run" | jq -r '.layers[].digest')
for layer in $layers; do
  blob=$tmp/image/blobs/${layer/://}
  if layer_is_whole "$blob"; then
    echo "ok   $platform layer $layer is a whole tar archive"
  else
    echo "FAIL $platform layer $layer is not a whole tar archive"
    status=1
  fi
done
gzip -dc "$tmp/image/blobs/$(head -n1 <<<"$layers" | tr : /)" >"$tmp/first.tar"
end_block=$(tar -tvR -f "$tmp/first.tar" | sed -n 's/^block \([0-9]*\): \*\* Block of NULs \*\*$/\1/p')
head -c $((${end_block:-0} * 512)) "$tmp/first.tar" >"$tmp/cut.tar"
if [[ -n $end_block ]] && ! layer_is_whole "$tmp/cut.tar"; then
  echo "ok   the layer check refuses a layer without its end-of-archive blocks"
else
  echo "FAIL the layer check accepts a layer without its end-of-archive blocks"
  status=1
fi

# Small enough to pull anywhere: at most 200 KiB of layers where the
# programs are linked against musl; 1 MiB where only glibc's static
# libraries could be had (riscv64), whose start-up code is larger.
limit_kib=200
[[ $libc == glibc ]] && limit_kib=1024
size=$(skopeo inspect --raw "oci:$tmp/image:run" | jq '[.layers[].size] | add')
echo "$platform: $size bytes of layers ($libc)"
((size <= limit_kib * 1024)) || { echo "FAIL: layers larger than $limit_kib KiB"; status=1; }

# What follows runs the image; where it cannot run here, what was read above
# decides: a failure stays a failure, else the test is skipped.
reason=$(why_not_runnable "$arch" "$bundle/rootfs/usr/bin/${programs[0]}")
((EUID == 0)) || reason="runc needs root here"
if [[ -n $reason ]]; then
  ((status == 0)) || exit 1
  echo "$platform: the image reads correctly but is not run: $reason"
  exit 77
fi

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
  verdict "$platform $name" "$got" "$want_status" <(printf '%s' "$want_out") \
    <(printf '%s' "$want_err")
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
