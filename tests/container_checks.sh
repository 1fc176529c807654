# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the tests that run the image (image_test.sh, podman_test.sh,
# pod_test.sh; bash): the tools they need, a scratch folder, podman in a
# store of its own, and the verdict on one run.

# need_tools WHAT TOOL...: ends the test as skipped (status 77) where a TOOL
# is missing, saying that WHAT is then not done.
need_tools() {
  local what=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null ||
      { echo "$tool is missing (Debian: $tool): $what"; exit 77; }
  done
}

# scratch: makes the folder $tmp, removed at exit with what podman put in
# the private store (below).
scratch() {
  tmp=$(mktemp -d)
  podman=()
  trap '((${#podman[@]} == 0)) || "${podman[@]}" rmi -a -f >/dev/null 2>&1 || true
    rm -rf "$tmp"' EXIT
}

# private_podman ARCHIVE WHAT: ends the test as skipped where podman or runc
# is missing or without root (saying that WHAT is then not done), and as
# failed where ARCHIVE is missing. Else sets podman to the podman command
# with a private store in a scratch folder, so that the machine's own
# images are neither used nor touched, and run to the flags of `podman run`:
# runc, because podman's default runtime here (crun) cannot work with this
# machine's cgroups; no network; and limits as high as they are, which runc
# may set where a host forbids raising them.
private_podman() {
  local archive=$1 what=$2
  need_tools "$what" podman runc
  ((EUID == 0)) || { echo "podman with runc needs root here: $what"; exit 77; }
  [[ -f $archive ]] || { echo "FAIL: no archive $archive (tools/release.py image --archive)"; exit 1; }
  scratch
  podman=(podman --root "$tmp/root" --runroot "$tmp/run" --storage-driver vfs)
  # shellcheck disable=SC2034 # for the sourcing test, which runs "${podman[@]}" "${run[@]}"
  run=(run --rm --runtime runc --network none
    --ulimit nofile=1024:1024 --ulimit nproc=1024:1024)
}

# verdict NAME GOT STATUS OUT [ERR]: one run's exit status GOT against
# STATUS, what it wrote ($tmp/out) against the file OUT and, where ERR is
# given, its error output ($tmp/err) against the file ERR. Prints ok or
# FAIL with what came; a failure sets status to 1.
verdict() {
  local name=$1 got=$2 want_status=$3 want_out=$4
  if [[ $got != "$want_status" ]] || ! cmp -s "$tmp/out" "$want_out" ||
    { (($# > 4)) && ! cmp -s "$tmp/err" "$5"; }; then
    echo "FAIL $name: status $got (want $want_status)"
    echo "  out: $(od -c "$tmp/out" | head -5)"
    echo "  err: $(cat "$tmp/err")"
    # shellcheck disable=SC2034 # the sourcing test's verdict, its exit status
    status=1
  else
    echo "ok   $name"
  fi
}
