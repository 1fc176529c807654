#!/bin/bash
# SPDX-License-Identifier: MIT
# Loads the oci-archive that tools/image.sh wrote (--archive) the way a user
# does, with `podman load`, and runs it by the name it must load under,
# tinytools:VERSION. podman keeps this machine's platform only: the loaded
# image must be that one, built for this machine. podman works in a private
# store here, so the machine's own images are neither used nor touched. Its
# default runtime here (crun) cannot work with this machine's cgroups, so
# the runs use runc, with limits runc may set. Skipped (status 77) where
# podman or runc is missing, or without root.
#
# usage: podman_test.sh ARCHIVE VERSION
set -euo pipefail
archive=$1
version=$2
for tool in podman runc; do
  command -v "$tool" >/dev/null ||
    { echo "$tool is missing (Debian: $tool): not checked"; exit 77; }
done
((EUID == 0)) || { echo "podman with runc needs root here: not checked"; exit 77; }
[[ -f $archive ]] || { echo "FAIL: no archive $archive"; exit 1; }

tmp=$(mktemp -d)
podman=(podman --root "$tmp/root" --runroot "$tmp/run" --storage-driver vfs)
trap '"${podman[@]}" rmi -a -f >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
run=(run --rm -i --runtime runc --network none
  --ulimit nofile=1024:1024 --ulimit nproc=1024:1024)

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
  printf '%s' "$input" | "${podman[@]}" "${run[@]}" "$@" >"$tmp/out" 2>"$tmp/err" || got=$?
  if [[ $got != "$want_status" ]] || ! cmp -s "$tmp/out" <(printf '%s' "$want_out"); then
    echo "FAIL $name: status $got (want $want_status)"
    echo "  out: $(od -c "$tmp/out" | head -5)"
    echo "  err: $(cat "$tmp/err")"
    status=1
  else
    echo "ok   $name"
  fi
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
