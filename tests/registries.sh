# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Test registries on 127.0.0.1, for tests that install tinytools by name as
# users do. Source this file (bash), then:
#
#   registries_start DIST WORKDIR
#       starts verdaccio (npm) and tests/index_server.py (a Python upload
#       index that applies the public index's checks, and serves pip), each
#       on a free port, with their storage and logs in WORKDIR (which it
#       makes: it must not exist yet); publishes DIST with tools/publish.sh; and exports, so that a
#       plain `npm install tinytools` and `pip install tinytools-programs`
#       in a fresh folder or virtual environment take the packages from
#       them:
#         npm_config_registry, npm_config_userconfig (with a token of a user
#         made for the run), npm_config_cache (empty, in WORKDIR);
#         PIP_INDEX_URL, PIP_TRUSTED_HOST, PIP_CONFIG_FILE=/dev/null;
#         TWINE_REPOSITORY_URL, TWINE_USERNAME, TWINE_PASSWORD.
#       Also sets REGISTRIES_NPM and REGISTRIES_PYTHON (the two base URLs).
#       Returns non-zero, with the reason on standard error (and the
#       registries stopped), where one does not start or DIST is not
#       published. With REGISTRIES_NO_PUBLISH=1, publishes nothing.
#   registries_stop
#       stops both (also run on the shell's EXIT, through a trap added to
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
  '**':
    access: \$all
    publish: \$authenticated
log: {type: stdout, format: pretty, level: warn}
EOF
  port=$(registries_port)
  REGISTRIES_NPM=http://127.0.0.1:$port/
  node "$verdaccio" --config "$work/verdaccio.yaml" --listen "127.0.0.1:$port" \
    >"$work/verdaccio.log" 2>&1 &
  registries_pids+=($!)
  registries_wait "${REGISTRIES_NPM}-/ping" "$!" ||
    { echo "registries: verdaccio did not start: $(tail -n 5 "$work/verdaccio.log")" >&2; registries_stop; return 1; }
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

  # Python: the upload index of tests/index_server.py.
  python3 "$registries_top/tests/index_server.py" "$work/python-storage" "$work/python-port" \
    tinytools:tinytools-test 2>"$work/index_server.log" &
  registries_pids+=($!)
  local i
  for ((i = 0; i < 600; i++)); do
    [[ -s $work/python-port ]] && break
    kill -0 "$!" 2>/dev/null || break
    sleep 0.1
  done
  [[ -s $work/python-port ]] ||
    { echo "registries: the Python index did not start: $(tail -n 5 "$work/index_server.log")" >&2; registries_stop; return 1; }
  REGISTRIES_PYTHON=http://127.0.0.1:$(cat "$work/python-port")/
  export TWINE_REPOSITORY_URL=${REGISTRIES_PYTHON}legacy/ TWINE_USERNAME=tinytools \
    TWINE_PASSWORD=tinytools-test PIP_INDEX_URL=${REGISTRIES_PYTHON}simple/ \
    PIP_TRUSTED_HOST=127.0.0.1 PIP_CONFIG_FILE=/dev/null PIP_DISABLE_PIP_VERSION_CHECK=1
  unset PIP_NO_INDEX PIP_FIND_LINKS PIP_EXTRA_INDEX_URL TWINE_REPOSITORY

  [[ ${REGISTRIES_NO_PUBLISH:-0} == 1 ]] && return 0
  "$registries_top/tools/publish.sh" "$dist" >"$work/publish.log" 2>&1 ||
    { echo "registries: tools/publish.sh failed:" >&2; cat "$work/publish.log" >&2; registries_stop; return 1; }
}

registries_stop() {
  local pid
  for pid in "${registries_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  registries_pids=()
}
