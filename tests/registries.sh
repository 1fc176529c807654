# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# shellcheck disable=SC2034 # REGISTRIES_*: for the scripts that source this
# Test registries on 127.0.0.1, for tests that install tinytools by name as
# users do, and for a rehearsal of a release:
#
#   tests/registries.sh WORKDIR
#       starts the three registries below, publishes nothing, prints the
#       settings to export (`export NAME=VALUE` lines) and keeps them
#       running until interrupted (Ctrl-C).
#
# Or source this file (bash), then:
#
#   registries_start DIST WORKDIR
#       starts verdaccio (npm), tests/index_server.py (a Python upload
#       index that applies the public index's checks, and serves pip) and,
#       where asked (below), docker-registry (images; htpasswd
#       authentication, TLS with a certificate for 127.0.0.1 made here),
#       each on a free port, with their storage and logs in WORKDIR (which
#       it makes: it must not exist yet); publishes DIST with
#       `tools/release.py publish`; and exports, so that a plain
#       `npm install tinytools` and `pip install tinytools-programs` in a
#       fresh folder or virtual environment take the packages from them:
#         npm_config_registry, npm_config_userconfig (with a token of a user
#         made for the run), npm_config_cache (empty, in WORKDIR);
#         PIP_INDEX_URL, PIP_TRUSTED_HOST, PIP_CONFIG_FILE=/dev/null;
#         TWINE_REPOSITORY_URL, TWINE_USERNAME, TWINE_PASSWORD;
#         TINYTOOLS_IMAGE (127.0.0.1:PORT/tinytools), REGISTRY_AUTH_FILE
#         (skopeo's and podman's login to it), SSL_CERT_FILE (the system's
#         certificates and the registry's).
#       Also sets REGISTRIES_NPM, REGISTRIES_PYTHON (the two base URLs) and
#       REGISTRIES_IMAGE (HOST:PORT), and REGISTRIES_*_PID (each one's
#       process, to stop one in a test).
#       Returns non-zero, with the reason on standard error (and the
#       registries stopped), where one does not start or DIST is not
#       published. With REGISTRIES_NO_PUBLISH=1, publishes nothing; with
#       REGISTRIES_WITH_IMAGE=1, starts the image registry too (else not, and
#       TINYTOOLS_IMAGE is unset); with REGISTRIES_NPM_REFUSE=PACKAGE,
#       verdaccio lets nobody publish PACKAGE.
#   registries_restart npm|python|image
#       starts that registry again, on its storage, after a test stopped
#       it (kill "$REGISTRIES_NPM_PID"): verdaccio and docker-registry
#       ($REGISTRIES_IMAGE_PID) on their ports, the Python index on a new
#       one (TWINE_REPOSITORY_URL and PIP_INDEX_URL follow).
#   registries_stop
#       stops them (also run on the shell's EXIT, through a trap added to
#       whatever EXIT trap was set before registries_start).
#
# verdaccio is the copy that `tools/prerequisites.sh packages` installs into
# ${TINYTOOLS_TOOLS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tinytools}/verdaccio.

registries_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
registries_pids=()

# registries_port: a port of 127.0.0.1 that nothing listens on now.
registries_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# registries_wait URL PID: waits until URL answers, or PID has ended (1),
# or 60 seconds have passed (1).
registries_wait() {
  local i
  for ((i = 0; i < 600; i++)); do
    curl -sf -o /dev/null "$1" && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

registries_start() {
  local dist=$1 work=$2 verdaccio port token previous
  verdaccio=${TINYTOOLS_TOOLS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tinytools}/verdaccio/node_modules/verdaccio/bin/verdaccio
  [[ -f $verdaccio ]] ||
    { echo "registries: no verdaccio at $verdaccio (tools/prerequisites.sh packages)" >&2; return 1; }
  [[ ! -e $work ]] || { echo "registries: $work exists already" >&2; return 1; }
  mkdir -p "$work/npm-storage" "$work/python-storage" "$work/npm-cache"
  previous=$(trap -p EXIT)
  if [[ -n $previous ]]; then
    eval "set -- $previous"
    # shellcheck disable=SC2064
    trap "registries_stop; $3" EXIT
  else
    trap registries_stop EXIT
  fi

  # npm: verdaccio with no uplink, so that nothing comes from elsewhere.
  cat >"$work/verdaccio.yaml" <<EOF
storage: $work/npm-storage
auth:
  htpasswd:
    file: $work/htpasswd
    max_users: 1
uplinks: {}
packages:
$([[ -z ${REGISTRIES_NPM_REFUSE:-} ]] || printf "  '%s': {access: \$all, publish: nobody}\n" "$REGISTRIES_NPM_REFUSE")
  '**':
    access: \$all
    publish: \$authenticated
log: {type: stdout, format: pretty, level: warn}
EOF
  port=$(registries_port)
  REGISTRIES_NPM=http://127.0.0.1:$port/
  registries_work=$work registries_verdaccio=$verdaccio
  registries_npm || { registries_stop; return 1; }
  # A user for the run, and its token in a configuration of its own.
  token=$(curl -sf -X PUT -H 'Content-Type: application/json' \
    -d '{"name": "tinytools", "password": "tinytools-test"}' \
    "${REGISTRIES_NPM}-/user/org.couchdb.user:tinytools" | jq -r .token) && [[ $token != null ]] ||
    { echo "registries: verdaccio made no user" >&2; registries_stop; return 1; }
  printf 'registry=%s\n//127.0.0.1:%s/:_authToken=%s\n' "$REGISTRIES_NPM" "$port" "$token" >"$work/npmrc"
  export npm_config_registry=$REGISTRIES_NPM npm_config_userconfig=$work/npmrc \
    npm_config_cache=$work/npm-cache npm_config_update_notifier=false \
    npm_config_audit=false npm_config_fund=false
  unset npm_config_offline

  registries_python || { registries_stop; return 1; }
  export TWINE_USERNAME=tinytools TWINE_PASSWORD=tinytools-test \
    PIP_TRUSTED_HOST=127.0.0.1 PIP_CONFIG_FILE=/dev/null PIP_DISABLE_PIP_VERSION_CHECK=1
  unset PIP_NO_INDEX PIP_FIND_LINKS PIP_EXTRA_INDEX_URL TWINE_REPOSITORY

  unset TINYTOOLS_IMAGE
  if [[ ${REGISTRIES_WITH_IMAGE:-0} == 1 ]]; then
    registries_image "$work" || { registries_stop; return 1; }
  fi

  [[ ${REGISTRIES_NO_PUBLISH:-0} == 1 ]] && return 0
  # A release made before SHA256SUMS covered release.json: a copy that it
  # covers (the files themselves linked), as its maker would write it now.
  if ! grep -q '  release.json$' "$dist/SHA256SUMS"; then
    mkdir "$work/release"
    cp -rs "$(realpath "$dist")/." "$work/release/"
    cp --remove-destination "$dist/SHA256SUMS" "$work/release/SHA256SUMS"
    (cd "$work/release" && sha256sum release.json >>SHA256SUMS)
    dist=$work/release
  fi
  "$registries_top/tools/release.py" publish "$dist" >"$work/publish.log" 2>&1 ||
    { echo "registries: tools/release.py publish failed:" >&2; cat "$work/publish.log" >&2; registries_stop; return 1; }
}

# registries_image WORKDIR: docker-registry on a free port, over TLS with a
# certificate for 127.0.0.1 that is made here and trusted through
# SSL_CERT_FILE (skopeo 1.9 takes no other setting for that), and with a
# user of its htpasswd file (bcrypt, the only hash it takes) logged in
# through REGISTRY_AUTH_FILE.
registries_image() {
  local work=$1 port
  command -v docker-registry >/dev/null ||
    { echo "registries: no docker-registry (tools/prerequisites.sh image)" >&2; return 1; }
  mkdir -p "$work/image-storage"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$work/image.key" -out "$work/image.crt" 2>/dev/null ||
    { echo "registries: openssl made no certificate" >&2; return 1; }
  cat /etc/ssl/certs/ca-certificates.crt "$work/image.crt" >"$work/certificates.pem"
  python3 -W ignore -c 'import crypt, sys
print("tinytools:" + crypt.crypt(sys.argv[1], crypt.mksalt(crypt.METHOD_BLOWFISH)))' \
    tinytools-test >"$work/image.htpasswd"
  port=$(registries_port)
  cat >"$work/image-registry.yml" <<EOF
version: 0.1
log: {level: warn}
storage:
  filesystem: {rootdirectory: $work/image-storage}
http:
  addr: 127.0.0.1:$port
  tls: {certificate: $work/image.crt, key: $work/image.key}
auth:
  htpasswd: {realm: tinytools-test, path: $work/image.htpasswd}
EOF
  REGISTRIES_IMAGE=127.0.0.1:$port registries_image_work=$work
  registries_image_serve || return 1
  printf '{"auths": {"%s": {"auth": "%s"}}}\n' "$REGISTRIES_IMAGE" \
    "$(printf tinytools:tinytools-test | base64 -w0)" >"$work/image-auth.json"
  export TINYTOOLS_IMAGE=$REGISTRIES_IMAGE/tinytools REGISTRY_AUTH_FILE=$work/image-auth.json \
    SSL_CERT_FILE=$work/certificates.pem
}

# registries_image_serve: docker-registry on REGISTRIES_IMAGE's port and
# its storage, once it answers.
registries_image_serve() {
  local work=$registries_image_work i
  # The registry takes any REGISTRY_* variable as a setting of its own:
  # REGISTRY_AUTH_FILE, the clients' auth file, among them.
  local -a own_settings=() name
  for name in ${!REGISTRY_*}; do own_settings+=(-u "$name"); done
  env "${own_settings[@]}" docker-registry serve "$work/image-registry.yml" >>"$work/image-registry.log" 2>&1 &
  registries_pids+=($!)
  REGISTRIES_IMAGE_PID=$!
  for ((i = 0; i < 600; i++)); do
    [[ $(curl -s -o /dev/null -w '%{http_code}' --cacert "$work/image.crt" "https://$REGISTRIES_IMAGE/v2/") == 401 ]] && break
    kill -0 "$REGISTRIES_IMAGE_PID" 2>/dev/null || break
    sleep 0.1
  done
  { ((i < 600)) && kill -0 "$REGISTRIES_IMAGE_PID" 2>/dev/null; } ||
    { echo "registries: docker-registry did not start: $(tail -n 5 "$work/image-registry.log")" >&2; return 1; }
}

# registries_npm: verdaccio on REGISTRIES_NPM's port, once it answers.
registries_npm() {
  local port=${REGISTRIES_NPM#http://127.0.0.1:}
  node "$registries_verdaccio" --config "$registries_work/verdaccio.yaml" --listen "127.0.0.1:${port%/}" \
    >>"$registries_work/verdaccio.log" 2>&1 &
  registries_pids+=($!)
  REGISTRIES_NPM_PID=$!
  registries_wait "${REGISTRIES_NPM}-/ping" "$!" ||
    { echo "registries: verdaccio did not start: $(tail -n 5 "$registries_work/verdaccio.log")" >&2; return 1; }
}

# registries_python: the upload index of tests/index_server.py, once it
# accepts connections; the addresses of its port exported.
registries_python() {
  local work=$registries_work i
  rm -f "$work/python-port"
  python3 "$registries_top/tests/index_server.py" "$work/python-storage" "$work/python-port" \
    tinytools:tinytools-test 2>>"$work/index_server.log" &
  registries_pids+=($!)
  REGISTRIES_PYTHON_PID=$!
  for ((i = 0; i < 600; i++)); do
    [[ -s $work/python-port ]] && break
    kill -0 "$REGISTRIES_PYTHON_PID" 2>/dev/null || break
    sleep 0.1
  done
  [[ -s $work/python-port ]] ||
    { echo "registries: the Python index did not start: $(tail -n 5 "$work/index_server.log")" >&2; return 1; }
  REGISTRIES_PYTHON=http://127.0.0.1:$(cat "$work/python-port")/
  export TWINE_REPOSITORY_URL=${REGISTRIES_PYTHON}legacy/ PIP_INDEX_URL=${REGISTRIES_PYTHON}simple/
}

registries_restart() {
  case $1 in
  npm) registries_npm ;;
  python) registries_python ;;
  image) registries_image_serve ;;
  *) echo "registries: no registry $1" >&2; return 2 ;;
  esac
}

registries_stop() {
  local pid
  for pid in "${registries_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  registries_pids=()
}

# Run as a command: the registries for a rehearsal, until interrupted.
if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -euo pipefail
  (($# == 1)) || { echo "usage: tests/registries.sh WORKDIR" >&2; exit 2; }
  REGISTRIES_NO_PUBLISH=1 REGISTRIES_WITH_IMAGE=1 registries_start - "$(realpath -m "$1")" || exit 1
  for name in npm_config_registry npm_config_userconfig npm_config_cache TWINE_REPOSITORY_URL \
    TWINE_USERNAME TWINE_PASSWORD PIP_INDEX_URL PIP_TRUSTED_HOST TINYTOOLS_IMAGE REGISTRY_AUTH_FILE \
    SSL_CERT_FILE; do
    printf 'export %s=%q\n' "$name" "${!name}"
  done
  echo "registries: running; Ctrl-C stops them" >&2
  trap 'exit 0' INT TERM
  # wait returns at once on a signal, where a sleep in the foreground would
  # hold the trap back until it ends.
  sleep infinity &
  registries_pids+=($!)
  wait "$!"
fi
