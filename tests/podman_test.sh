#!/bin/bash
# SPDX-License-Identifier: MIT
# Loads the oci-archive that tools/release.py image wrote (--archive) the way a user
# does, with `podman load`, and runs it by the name it must load under,
# tinytools:VERSION. podman keeps this machine's platform only: the loaded
# image must be that one, built for this machine. podman works in a private
# store here, so the machine's own images are neither used nor touched. Its
# default runtime here (crun) cannot work with this machine's cgroups, so
# the runs use runc, with limits runc may set (container_checks.sh). Skipped (status 77) where
# podman or runc is missing, or without root.
#
# usage: podman_test.sh ARCHIVE VERSION
set -euo pipefail
# shellcheck source=tests/container_checks.sh
source "$(dirname "$0")/container_checks.sh"
archive=$1
version=$2
private_podman "$archive" "not checked"

status=0
loaded=$("${podman[@]}" load -q -i "$archive" 2>&1) || { echo "FAIL: podman load: $loaded"; exit 1; }
echo "$loaded"
if [[ $loaded != "Loaded image: localhost/tinytools:$version" ]]; then
  echo "FAIL: not loaded as localhost/tinytools:$version"
  status=1
fi
images=$("${podman[@]}" images -a --format '{{.Repository}}:{{.Tag}}')
loaded_platform=$("${podman[@]}" image inspect "tinytools:$version" --format '{{.Os}}/{{.Architecture}}')
echo "loaded: $loaded_platform"
if [[ $images != "localhost/tinytools:$version" ||
  $loaded_platform != "linux/$(podman info --format '{{.Host.Arch}}')" ]]; then
  printf 'FAIL: the store holds %s for %s\n' "$images" "$loaded_platform"
  status=1
fi

# check NAME STATUS OUT INPUT PODMAN_ARG...: runs the image by its name and
# compares output and exit status.
check() {
  local name=$1 want_status=$2 want_out=$3 input=$4 got=0
  shift 4
  printf '%s' "$input" | "${podman[@]}" "${run[@]}" -i "$@" >"$tmp/out" 2>"$tmp/err" || got=$?
  verdict "$name" "$got" "$want_status" <(printf '%s' "$want_out")
}
check "by name, entrypoint arglist" 101 \
  $'argc is 4\nargv[0]is /usr/bin/arglist\nargv[1]is a\nargv[2]is \nargv[3]is b c\n' "" \
  "tinytools:$version" a "" "b c"
check "another program as entrypoint" 0 $'v =3.000000\n' "7,2" \
  --entrypoint quotient "tinytools:$version"
# Runtimes carry the command as JSON text: a byte that is not UTF-8 reaches
# the program as U+FFFD (what the README tells users).
check "an argument that is not UTF-8 arrives as U+FFFD" 101 \
  $'argc is 2\nargv[0]is /usr/bin/arglist\nargv[1]is \xef\xbf\xbd\n' "" \
  "tinytools:$version" $'\xff'
exit $status
