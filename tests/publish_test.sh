#!/bin/bash
# SPDX-License-Identifier: MIT
# `tools/release.py publish` against real registries on 127.0.0.1 that the
# test starts and stops (tests/registries.sh): verdaccio, the project's
# Python index and docker-registry (TLS, htpasswd). It works on a copy of
# the release in DIR whose SHA256SUMS covers release.json (the line is added
# where DIR's does not have it yet).
#
#   A release that is not whole and consistent is refused before any
#   registry is asked: a table of edits of the copy.
#   One set of registries, every fault in turn, each run after the last:
#     a registry that refuses connections or never answers, before
#     anything is published: one line naming it, within a bound;
#     Ctrl-C during the npm phase: status 130, the lists, temp folder gone;
#     the npm registry stopped after a few packages (then restarted);
#     a wrong index password (npm finished, with --tag's dist-tag,
#     nothing lost);
#     the index stopped mid-upload (then restarted);
#     the image registry stopped mid-push (then restarted);
#     then a rerun finishes, every file on its registry; another run
#     publishes nothing and says all is there (exit 0), and so does
#     --dry-run; no run printed a credential given inside a URL;
#     the image has the platforms of the release's Linux targets (all ten
#     in a whole release) and `podman pull --platform linux/arm64` of it by
#     name runs arglist through qemu.
#   A second set, where the index holds the wheels and npm nothing, and
#   verdaccio refuses one platform package: --dry-run says the wheels are
#   there; a wheel that differs from the index's stops the run before
#   anything is published; the refused platform package stops the run
#   before the main package is published; and an npm package that is on the
#   registry with other bytes stops the run before anything is published.
#
# usage: publish_test.sh DIR VERSION [PARTS]
#   PARTS: which of edits, faults (the first set), second (the second
#   set), rehearsal (tests/registries.sh run as the docs run it, for a
#   rehearsal), comma-separated; default all four.
# shellcheck disable=SC2317 # the edits of a release are called through a table
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$(realpath "$1")
version=$2
parts=${3:-edits,faults,second,rehearsal}
wanted() { [[ ,$parts, == *,$1,* ]]; }
tmp=$(mktemp -d)
# shellcheck source=tests/registries.sh
source "$here/registries.sh"
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
pass() { echo "ok   $*"; }
command -v docker-registry >/dev/null || { echo "no docker-registry (tools/prerequisites.sh image): not checked"; exit 77; }

# copy_release FROM TO: TO holds links to FROM's files, so that a case
# replaces a file without touching the release.
copy_release() { mkdir -p "$2" && cp -rs "$1/." "$2/"; }
# replace FILE: FILE becomes a copy of itself, no longer a link.
replace() { [[ ! -L $1 ]] || cp --remove-destination "$(readlink -f "$1")" "$1"; }
# resum DIST FILE...: release.json and SHA256SUMS give the FILEs' new sums.
resum() {
  local dist=$1 file
  shift
  replace "$dist/release.json"
  replace "$dist/SHA256SUMS"
  for file in "$@"; do
    jq --arg f "$file" --arg s "$(sha256sum <"$dist/$file" | cut -d' ' -f1)" \
      '(.files[] | select(.file == $f) | .sha256) = $s' "$dist/release.json" >"$tmp/manifest"
    cp "$tmp/manifest" "$dist/release.json"
  done
  for file in "$@" release.json; do
    { grep -vF "  $file" "$dist/SHA256SUMS" || true; } >"$tmp/sums"
    (cd "$dist" && sha256sum "$file") >>"$tmp/sums"
    cp "$tmp/sums" "$dist/SHA256SUMS"
  done
}

release=$tmp/release
copy_release "$dir" "$release"
if ! grep -q '  release.json$' "$release/SHA256SUMS"; then
  replace "$release/SHA256SUMS"
  (cd "$release" && sha256sum release.json >>SHA256SUMS)
fi
wheel=$(jq -r '[.files[] | select(.kind == "wheel" and .index) | .file] | first' "$release/release.json")
platform=$(jq -r '[.files[] | select(.kind == "npm-platform") | .file] | first' "$release/release.json")
npm_files=$(jq '[.files[] | select(.kind | startswith("npm"))] | length' "$release/release.json")
index_wheels=$(jq '[.files[] | select(.kind == "wheel" and .index)] | length' "$release/release.json")
# The faults come part of the way through each phase, whatever the size of
# the release (a release of a few targets too): Ctrl-C once two npm
# packages are out, the npm registry stopped once a few more are, the index
# once some of its wheels are.
((npm_files >= 4 && index_wheels >= 2)) ||
  { echo "FAIL: $npm_files npm packages and $index_wheels index wheels: too few to stop part of the way"; exit 1; }
npm_stop=$((npm_files > 5 ? 4 : npm_files - 1))
index_stop=$((index_wheels > 2 ? 2 : 1))

all=$tmp/all.log
# publish LOG COMMAND...: COMMAND (tools/release.py publish, written as the
# docs write it) run from the top of the tree, its output in LOG (and in
# $all); its status in got.
publish() {
  local log=$1
  shift
  got=0
  (cd "$here/.." && TMPDIR=$tmp/tmpdir "$@") >"$log" 2>&1 || got=$?
  cat "$log" >>"$all"
}
mkdir "$tmp/tmpdir"
# storage: the sum of every file the registries of $work hold.
storage() { find "$work" -path "$work/*-storage/*" -type f | LC_ALL=C sort | xargs -r sha256sum; }
# stops_on_differing NAME DIST LABEL: publishing DIST stops (status 1)
# before anything is published, naming LABEL, which a registry holds with
# other bytes than DIST's.
stops_on_differing() {
  local name=$1 dist=$2 label=$3 before log
  log=$(mktemp -p "$tmp" differs.XXXXXX.log)
  before=$(storage)
  publish "$log" tools/release.py publish "$dist"
  if [[ $got == 1 && $before == "$(storage)" ]] && grep -q "^publish: $label: DIFFERS$" "$log" &&
    grep -q "^publish: on the registry but different from the release: $label: nothing published$" "$log"; then
    pass "$name: named, nothing published"
  else
    fail "$name: status $got, $(cat "$log")"
  fi
}

if wanted edits; then
  # ---- a release that is not whole and consistent --------------------------
  # Each case: its name, the edit of a copy, the message that must come.
  edit_old_format() { grep -v '  release.json$' "$1/SHA256SUMS" >"$tmp/sums"; cp --remove-destination "$tmp/sums" "$1/SHA256SUMS"; }
  edit_manifest_alone() {
    jq --arg f "$platform" '(.files[] | select(.file == $f) | .kind) = "deb"' "$1/release.json" >"$tmp/m"
    cp --remove-destination "$tmp/m" "$1/release.json"
  }
  edit_kind_resummed() { edit_manifest_alone "$1" && resum "$1"; }
  edit_wheel() { replace "$1/$wheel" && echo >>"$1/$wheel"; }
  edit_wheel_sum() {
    jq --arg f "$wheel" --arg s "$(sha256sum <"$1/SHA256SUMS" | cut -d' ' -f1)" \
      '(.files[] | select(.file == $f) | .sha256) = $s' "$1/release.json" >"$tmp/m"
    cp --remove-destination "$tmp/m" "$1/release.json"
    resum "$1"
  }
  while IFS='|' read -r name edit want; do
    copy_release "$release" "$tmp/$edit"
    "$edit" "$tmp/$edit"
    npm_config_registry=http://127.0.0.1:9/ TWINE_REPOSITORY_URL=http://127.0.0.1:9/legacy/ \
      publish "$tmp/$edit.log" tools/release.py publish "$tmp/$edit"
    if [[ $got == 1 ]] && grep -qF "$want" "$tmp/$edit.log" && grep -q "nothing published$" "$tmp/$edit.log" &&
      ! grep -q "127.0.0.1:9" "$tmp/$edit.log"; then
      pass "refused before any registry is asked: $name"
    else
      fail "$name: status $got: $(cat "$tmp/$edit.log")"
    fi
  done <<EOF
SHA256SUMS does not cover release.json|edit_old_format|SHA256SUMS does not cover release.json
release.json edited, its sum not|edit_manifest_alone|release.json in $tmp/edit_manifest_alone does not match SHA256SUMS
a kind edited in release.json, its sums made to match|edit_kind_resummed|release.json is not what tools/targets.py gives its targets (deb $platform, npm-platform $platform)
a wheel that differs from SHA256SUMS|edit_wheel|$wheel in $tmp/edit_wheel does not match SHA256SUMS
a wheel's sum in release.json another file's|edit_wheel_sum|release.json: the sum of $wheel is not SHA256SUMS's
EOF
fi

if wanted faults; then
  # ---- one set of registries, one fault after another -----------------------
  work=$tmp/registries
  REGISTRIES_NO_PUBLISH=1 REGISTRIES_WITH_IMAGE=1 registries_start - "$work"
  # Credentials inside the upload address (twine takes its own from
  # TWINE_USERNAME and TWINE_PASSWORD): never printed.
  secret=url-secret-4711
  with_secret() { TWINE_REPOSITORY_URL=http://tinytools:$secret@${TWINE_REPOSITORY_URL#http://}; }
  with_secret
  npm_held() { find "$work/npm-storage" -name '*.tgz' | wc -l; }
  index_held() { find "$work/python-storage" -name '*.whl' | wc -l; }
  image_blobs() { find "$work/image-storage" -path '*/blobs/*' -name data | wc -l; }

  # A registry that does not answer, before anything is published: one
  # line names it (its address masked), no traceback, nothing published,
  # within a bound (seconds, given with each case: the clients' time-outs,
  # 20 s a question, npm's one retry, and some to spare). One refuses
  # connections (nothing listens on the discard port); the other takes them
  # and never answers. npm is given a token for each, so that it asks.
  python3 -c 'import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
print(s.getsockname()[1], flush=True); time.sleep(600)' >"$tmp/silent-port" &
  silent_pid=$!
  for _ in $(seq 100); do [[ -s $tmp/silent-port ]] && break; sleep 0.05; done
  silent=127.0.0.1:$(cat "$tmp/silent-port")
  printf '//127.0.0.1:9/:_authToken=dead-token\n//%s/:_authToken=dead-token\n' "$silent" >"$tmp/dead-npmrc"
  while IFS='|' read -r name bound settings want; do
    read -r -a settings <<<"$settings"
    start=$SECONDS
    publish "$tmp/dead.log" env "${settings[@]}" tools/release.py publish "$release"
    took=$((SECONDS - start))
    if [[ $got == 1 ]] && grep -qF "publish: $want" "$tmp/dead.log" && ((took <= bound)) &&
      grep -qx "publish: nothing published" "$tmp/dead.log" && ! grep -q -e Traceback -e 'File "' "$tmp/dead.log" &&
      (($(npm_held) == 0 && $(index_held) == 0)); then
      pass "$name: named in one line after $took s, nothing published"
    else
      fail "$name: status $got after $took s, $(cat "$tmp/dead.log")"
    fi
  done <<EOF
the npm registry refuses connections|15|npm_config_registry=http://127.0.0.1:9/ npm_config_userconfig=$tmp/dead-npmrc|the npm registry http://127.0.0.1:9/ does not accept the credentials or does not answer: npm error code ECONNREFUSED
the npm registry never answers|75|npm_config_registry=http://$silent/ npm_config_userconfig=$tmp/dead-npmrc|the npm registry http://$silent/ does not accept the credentials or does not answer: npm error code FETCH_ERROR
the index refuses connections|15|TWINE_REPOSITORY_URL=http://tinytools:$secret@127.0.0.1:9/legacy/|the Python index http://***@127.0.0.1:9/simple/ does not answer
the index never answers|35|TWINE_REPOSITORY_URL=http://$silent/legacy/|the Python index http://$silent/simple/ does not answer: timed out
the image registry refuses connections|15|TINYTOOLS_IMAGE=127.0.0.1:9/tinytools|could not ask the image registry for docker://127.0.0.1:9/tinytools:$version
EOF
  kill "$silent_pid" 2>/dev/null || true

  # stop_when HELD N PID SIGNAL LOG ARG...: publishes in the background and
  # sends SIGNAL to PID (a registry; "publish": the publish itself) once
  # HELD (a function) counts N files; got is the publish's status.
  stop_when() {
    local held=$1 n=$2 pid=$3 signal=$4 log=$5 publisher
    shift 5
    TMPDIR=$tmp/tmpdir "$here/../tools/release.py" publish "$@" >"$log" 2>&1 &
    publisher=$!
    [[ $pid == publish ]] && pid=$publisher
    while kill -0 "$publisher" 2>/dev/null && (($("$held") < n)); do sleep 0.05; done
    kill "-$signal" "$pid" 2>/dev/null || true
    got=0
    wait "$publisher" || got=$?
    cat "$log" >>"$all"
  }

  stop_when npm_held 2 publish INT "$tmp/interrupted.log" "$release"
  if [[ $got == 130 ]] && grep -q "^publish: published: " "$tmp/interrupted.log" &&
    grep -q "^publish: NOT published: .*tinytools@$version" "$tmp/interrupted.log" &&
    [[ -z $(ls -A "$tmp/tmpdir") ]]; then
    pass "Ctrl-C during npm: status 130, what was published and what not, no temp folder left"
  else
    fail "Ctrl-C during npm: status $got, temp: $(ls -A "$tmp/tmpdir"), $(cat "$tmp/interrupted.log")"
  fi

  stop_when npm_held "$npm_stop" "$REGISTRIES_NPM_PID" TERM "$tmp/npm-stopped.log" "$release"
  if ((got == 0)) || ! grep -q "^publish: NOT published: .*tinytools@$version" "$tmp/npm-stopped.log"; then
    fail "the npm registry stopped: status $got, $(cat "$tmp/npm-stopped.log")"
  else
    pass "the npm registry stopped with $npm_stop packages on it: status $got, the main package not published"
  fi
  registries_restart npm

  # With --tag: the packages published now (the main one among them) get it.
  tag=v1-rehearsal
  TWINE_PASSWORD=wrong-password publish "$tmp/password.log" tools/release.py publish --tag "$tag" "$release"
  if [[ $got == 1 ]] && grep -q "Invalid or non-existent authentication information" "$tmp/password.log" &&
    (($(npm_held) == npm_files)) && (($(index_held) == 0)) &&
    grep -q "^publish: NOT published: $wheel" "$tmp/password.log"; then
    pass "a wrong index password: the index's reason; every npm package out, no wheel"
  else
    fail "a wrong index password: status $got, $(npm_held) npm packages, $(cat "$tmp/password.log")"
  fi
  tagged=$(curl -s "${REGISTRIES_NPM}tinytools" | jq -r --arg tag "$tag" '."dist-tags"[$tag]' 2>&1) || true
  [[ $tagged == "$version" ]] || fail "--tag $tag: the main package's tag gives $tagged"

  stop_when index_held "$index_stop" "$REGISTRIES_PYTHON_PID" TERM "$tmp/index-stopped.log" "$release"
  # The reason, not a piece of twine's traceback.
  if ((got != 0)) && grep -q "was not uploaded to the Python index .*: ..*" "$tmp/index-stopped.log" &&
    ! grep -q -e ": no output$" -e 'File "' -e '\^\^\^' "$tmp/index-stopped.log"; then
    pass "the index stopped mid-upload: stopped with twine's reason: $(grep -o "the Python index .*" "$tmp/index-stopped.log" | head -n 1 | cut -c1-300)"
  else
    fail "the index stopped mid-upload: status $got, $(cat "$tmp/index-stopped.log")"
  fi
  registries_restart python
  with_secret

  # The image registry stopped during the push, once it holds a blob: the
  # run stops with skopeo's reason (its fatal line, not a retry's) and says the image is not published; the
  # blobs that came are kept, and the rerun pushes the rest (a push is
  # content-addressed).
  stop_when image_blobs 1 "$REGISTRIES_IMAGE_PID" KILL "$tmp/image-stopped.log" "$release"
  if ((got != 0)) && grep -q "^publish: docker://$TINYTOOLS_IMAGE:$version was not pushed: .*level=fatal msg=..*" "$tmp/image-stopped.log" &&
    grep -q "^publish: NOT published: $TINYTOOLS_IMAGE:$version$" "$tmp/image-stopped.log"; then
    pass "the image registry stopped mid-push, $(image_blobs) blob(s) on it: stopped with skopeo's reason: $(grep -o "was not pushed: .*" "$tmp/image-stopped.log" | head -n 1 | cut -c1-200)"
  else
    fail "the image registry stopped mid-push: status $got, $(cat "$tmp/image-stopped.log")"
  fi
  registries_restart image

  publish "$tmp/rerun.log" tools/release.py publish "$release"
  ((got == 0)) || fail "the rerun after every fault: status $got, $(cat "$tmp/rerun.log")"
  for file in $(jq -r '.files[] | select(.kind | startswith("npm")) | .file' "$release/release.json"); do
    package=$(tar -xzOf "$release/$file" package/package.json | jq -r .name)
    [[ $(curl -sf "$REGISTRIES_NPM${package/\//%2f}" | jq -r --arg v "$version" '.versions[$v].dist.shasum') == \
      $(sha1sum <"$release/$file" | cut -d' ' -f1) ]] || fail "$package@$version is not the release's on npm"
  done
  for file in $(jq -r '.files[] | select(.kind == "wheel" and .index) | .file' "$release/release.json"); do
    curl -sf "${PIP_INDEX_URL}tinytools-programs/" | grep -qF "#sha256=$(sha256sum <"$release/$file" | cut -d' ' -f1)\">$file<" ||
      fail "$file is not the release's on the index"
  done
  ((status)) || pass "the rerun finishes: every npm package and wheel on its registry, as released"

  # Everything is there: nothing is published, and a dry run says so.
  before=$(storage)
  publish "$tmp/again.log" tools/release.py publish "$release"
  total=$((npm_files + index_wheels + 1))
  if [[ $got == 0 && $before == "$(storage)" ]] && ! grep -q "^publish: published " "$tmp/again.log" &&
    grep -qx "publish: done: 0 published, $total there already" "$tmp/again.log"; then
    pass "after a full publish: nothing published, all $total there, status 0"
  else
    fail "after a full publish: status $got, $(cat "$tmp/again.log")"
  fi
  publish "$tmp/dry.log" tools/release.py publish --dry-run "$release"
  if [[ $got == 0 && $(grep -c ": already there (identical)$" "$tmp/dry.log") == "$total" ]] &&
    ! grep -q "would publish" "$tmp/dry.log"; then
    pass "--dry-run after a full publish: all $total already there"
  else
    fail "--dry-run after a full publish: status $got, $(cat "$tmp/dry.log")"
  fi

  if grep -qF -e "$secret" -e "$TWINE_PASSWORD" "$all"; then
    fail "a credential was printed: $(grep -F -e "$secret" -e "$TWINE_PASSWORD" "$all" | head -n 3)"
  else
    pass "no credential printed in $(wc -l <"$all") lines of output"
  fi

  # The image by name: its platforms (those of the release's Linux
  # targets), and one of them pulled and run.
  want=$(for target in $(jq -r '.files[] | select(.kind == "tarball") | .target' "$release/release.json"); do
    [[ $("$here/../tools/targets.py" get "$target" system) == linux ]] || continue
    "$here/../tools/targets.py" get "$target" oci
  done | LC_ALL=C sort | paste -sd' ')
  got_platforms=$(skopeo inspect --raw "docker://$TINYTOOLS_IMAGE:$version" |
    jq -r '.manifests[].platform | [.os, .architecture, .variant // empty] | join("/")' | LC_ALL=C sort | paste -sd' ') ||
    true
  if [[ $got_platforms == "$want" ]]; then
    pass "skopeo inspect --raw: $want"
  else
    fail "the image's platforms: $got_platforms, not $want"
  fi
  if command -v podman >/dev/null && command -v runc >/dev/null && ((EUID == 0)); then
    podman=(podman --root "$tmp/podman-root" --runroot "$tmp/podman-run" --storage-driver vfs)
    out=$("${podman[@]}" pull -q --platform linux/arm64 "$TINYTOOLS_IMAGE:$version" 2>&1) ||
      fail "podman pull: $out"
    got=0
    # runc, and limits it may set (as tests/container_checks.sh says).
    out=$("${podman[@]}" run --rm --runtime runc --network none --platform linux/arm64 \
      --ulimit nofile=1024:1024 --ulimit nproc=1024:1024 "$TINYTOOLS_IMAGE:$version" '' 'a b' 2>&1) || got=$?
    if [[ $got == 101 && $out == $'argc is 3\nargv[0]is /usr/bin/arglist\nargv[1]is \nargv[2]is a b' ]]; then
      pass "podman pull --platform linux/arm64 by name: arglist runs through qemu"
    else
      fail "the pulled arm64 image: status $got, $out"
    fi
    "${podman[@]}" rmi -a -f >/dev/null 2>&1 || true
  else
    echo "podman, runc or root missing: the image is not pulled"
  fi
  registries_stop
fi

if wanted second; then
  # ---- the index holds the wheels, npm nothing --------------------------------
  work=$tmp/registries-2
  refused=$(tar -xzOf "$release/$platform" package/package.json | jq -r .name)
  REGISTRIES_NO_PUBLISH=1 REGISTRIES_NPM_REFUSE=$refused registries_start - "$work"
  mapfile -t index_files < <(jq -r '.files[] | select(.kind == "wheel" and .index) | .file' "$release/release.json")
  (cd "$release" && twine upload --non-interactive --disable-progress-bar "${index_files[@]}" >"$tmp/twine.log" 2>&1) ||
    fail "twine upload: $(cat "$tmp/twine.log")"
  publish "$tmp/wheels-there.log" tools/release.py publish --dry-run "$release"
  if [[ $got == 0 && $(grep -c "\.whl: already there (identical)$" "$tmp/wheels-there.log") == "$index_wheels" &&
    $(grep -c "^publish: .*@$version: would publish$" "$tmp/wheels-there.log") == "$npm_files" ]]; then
    pass "--dry-run: the $index_wheels wheels there, the $npm_files npm packages to publish"
  else
    fail "--dry-run with the wheels there: status $got, $(cat "$tmp/wheels-there.log")"
  fi

  # A wheel that differs from the index's one: nothing at all is published.
  copy_release "$release" "$tmp/differs"
  replace "$tmp/differs/$wheel"
  echo >>"$tmp/differs/$wheel"
  resum "$tmp/differs" "$wheel"
  stops_on_differing "a wheel that differs from the index's" "$tmp/differs" "$wheel"

  # A platform package refused: the main package is not published.
  publish "$tmp/platform-refused.log" tools/release.py publish "$release"
  main_held=$(curl -s "${REGISTRIES_NPM}tinytools" | jq -r --arg v "$version" '.versions[$v].version // "none"') || true
  if [[ $got == 1 && $main_held == none ]] &&
    grep -q "^publish: $refused@$version was not published to the npm registry .*: .*403" "$tmp/platform-refused.log" &&
    grep -q "^publish: NOT published: $refused@$version .*tinytools@$version" "$tmp/platform-refused.log"; then
    pass "a platform package refused: the main package not published"
  else
    fail "a platform package refused: status $got, tinytools@$version on npm: $main_held, $(cat "$tmp/platform-refused.log")"
  fi

  # An npm package on the registry with other bytes than the release's (its
  # README changed): named, and nothing else is published.
  other=$(jq -r --arg f "$platform" '[.files[] | select(.kind == "npm-platform" and .file != $f) | .file] | first' \
    "$release/release.json")
  other_name=$(tar -xzOf "$release/$other" package/package.json | jq -r .name)
  mkdir "$tmp/changed"
  tar -xzf "$release/$other" -C "$tmp/changed"
  echo "changed" >>"$tmp/changed/package/README.md"
  tar -czf "$tmp/changed.tgz" -C "$tmp/changed" package
  npm publish --access public "$tmp/changed.tgz" >"$tmp/changed.log" 2>&1 || fail "npm publish of a changed package: $(cat "$tmp/changed.log")"
  stops_on_differing "an npm package that differs from the registry's" "$release" "$other_name@$version"
fi

if wanted rehearsal; then
  # ---- the rehearsal's registries, started as docs/publishing.md does ------
  # Its settings, printed as export lines, reach every registry; Ctrl-C
  # stops them all.
  work=$tmp/rehearsal
  (cd "$here/.." && exec tests/registries.sh "$work" >"$tmp/rehearsal.out" 2>"$tmp/rehearsal.err") &
  rehearsal=$!
  for _ in $(seq 600); do
    grep -q '^export SSL_CERT_FILE=' "$tmp/rehearsal.out" 2>/dev/null && break
    kill -0 "$rehearsal" 2>/dev/null || break
    sleep 0.1
  done
  answers=$( (
    # Only what the rehearsal printed: none of the earlier parts' settings.
    unset npm_config_registry npm_config_userconfig npm_config_cache TWINE_REPOSITORY_URL \
      TWINE_USERNAME TWINE_PASSWORD PIP_INDEX_URL PIP_TRUSTED_HOST TINYTOOLS_IMAGE \
      REGISTRY_AUTH_FILE SSL_CERT_FILE
    # shellcheck disable=SC1090 # the lines the rehearsal printed
    source "$tmp/rehearsal.out"
    npm whoami --fetch-retries=0 2>&1 | head -n 1
    curl -s -o /dev/null -w '%{http_code}\n' "${PIP_INDEX_URL}tinytools-programs/"
    # Nothing is pushed yet: the registry, trusted and logged in to, says so.
    skopeo inspect --raw "docker://$TINYTOOLS_IMAGE:$version" 2>&1 | grep -o 'manifest unknown' | head -n 1
  ) 2>&1) || true
  kill -INT "$rehearsal" 2>/dev/null || true
  wait "$rehearsal" && stopped=0 || stopped=$?
  left=$(pgrep -f "$work" || true)
  if [[ $answers == $'tinytools\n404\nmanifest unknown' && $stopped == 0 && -z $left ]]; then
    pass "tests/registries.sh: its exports reach npm, the index and the image registry; Ctrl-C stops them"
  else
    fail "tests/registries.sh: answers '$answers', status $stopped, left running: $left; $(cat "$tmp/rehearsal.err")"
    [[ -z $left ]] || kill $left 2>/dev/null || true
  fi
fi
exit $status
