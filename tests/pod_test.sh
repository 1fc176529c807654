#!/bin/bash
# SPDX-License-Identifier: MIT
# Checks the example Pod manifest (docs/kubernetes/pod.yaml) without a
# cluster: it must parse as YAML into a Pod that a strict API server would
# take (known fields only, names that are DNS labels, command and args lists
# of strings, the image tinytools:VERSION), and each container, run from
# the oci-archive by podman the way the kubelet starts it (`command` in
# place of the image's entrypoint, `args` after it), must print the exact
# argument vector its command and args give. Skipped (status 77) where
# python3's yaml module, podman or runc is missing, or without root.
#
# usage: pod_test.sh MANIFEST ARCHIVE VERSION
set -euo pipefail
# shellcheck source=tests/container_checks.sh
source "$(dirname "$0")/container_checks.sh"
manifest=$1
archive=$2
version=$3
python3 -c 'import yaml' 2>/dev/null ||
  { echo "python3's yaml module is missing (Debian: python3-yaml): not checked"; exit 77; }

# One line a container: its name, then its command (JSON, or null) and args.
containers=$(python3 - "$manifest" "$version" <<'PY'
import json, re, sys
manifest, version = sys.argv[1], sys.argv[2]
import yaml
with open(manifest, encoding="utf-8") as f:
    docs = list(yaml.safe_load_all(f))
errors = []
def need(ok, what):
    if not ok:
        errors.append(what)
label = re.compile(r"^[a-z0-9]([-a-z0-9]{0,61}[a-z0-9])?$")
need(len(docs) == 1 and isinstance(docs[0], dict), "one YAML document, a mapping")
pod = docs[0] if docs and isinstance(docs[0], dict) else {}
need(set(pod) <= {"apiVersion", "kind", "metadata", "spec"}, f"unknown Pod fields {sorted(pod)}")
need(pod.get("apiVersion") == "v1" and pod.get("kind") == "Pod", "apiVersion v1, kind Pod")
need(label.match(str(pod.get("metadata", {}).get("name", ""))) is not None, "metadata.name a DNS label")
body = pod.get("spec", {})  # the Pod's own fields: restart policy, containers
need(set(body) <= {"restartPolicy", "containers"}, f"unknown fields of the Pod's body {sorted(body)}")
need(body.get("restartPolicy") in ("Always", "OnFailure", "Never"), "restartPolicy")
containers = body.get("containers") or []
need(isinstance(containers, list) and containers, "the Pod's containers a non-empty list")
names = [c.get("name") for c in containers if isinstance(c, dict)]
need(len(set(names)) == len(containers), "containers with names of their own")
known = {"name", "image", "imagePullPolicy", "command", "args"}
for c in containers:
    if not isinstance(c, dict):
        errors.append("a container that is not a mapping")
        continue
    need(set(c) <= known, f"unknown container fields {sorted(set(c) - known)}")
    need(label.match(str(c.get("name", ""))) is not None, f"container name {c.get('name')!r}")
    need(re.match(r"^([^/]+/)*tinytools:" + re.escape(version) + "$", str(c.get("image", ""))) is not None,
         f"image {c.get('image')!r} is not tinytools:{version}")
    need(c.get("imagePullPolicy", "IfNotPresent") in ("Always", "IfNotPresent", "Never"), "imagePullPolicy")
    for key in ("command", "args"):
        value = c.get(key, [])
        need(isinstance(value, list) and all(isinstance(v, str) for v in value),
             f"{c.get('name')}: {key} a list of strings (quote what YAML would read as a number or null)")
if errors:
    for e in errors:
        print("FAIL: " + e, file=sys.stderr)
    sys.exit(1)
for c in containers:
    print(json.dumps([c["name"], c.get("command"), c.get("args", [])]))
PY
) || { echo "FAIL: $manifest is not a valid Pod"; exit 1; }
echo "ok   $manifest is a valid Pod of $(wc -l <<<"$containers") containers"

private_podman "$archive" "the containers are not run"
"${podman[@]}" load -q -i "$archive" >/dev/null
entrypoint=$("${podman[@]}" image inspect "tinytools:$version" --format '{{json .Config.Entrypoint}}')

status=0
while read -r line; do
  name=$(jq -r '.[0]' <<<"$line")
  command=$(jq -c '.[1] // empty' <<<"$line")
  mapfile -d '' args < <(jq -j '.[2][] | ., "\u0000"' <<<"$line")
  # What the kubelet runs: command, else the image's entrypoint; then args.
  argv=$(jq -c --argjson entrypoint "$entrypoint" '(.[1] // $entrypoint) + .[2]' <<<"$line")
  program=$(jq -r '.[0] | sub(".*/"; "")' <<<"$argv")
  case $program in
  arglist) jq -j '"argc is \(length)\n", (to_entries[] | "argv[\(.key)]is \(.value)\n")' \
    <<<"$argv" >"$tmp/want" ;;
  argcount) jq -j '"argc is \(length)\n"' <<<"$argv" >"$tmp/want" ;;
  *) echo "FAIL $name: runs $program, whose output this test does not know"; status=1; continue ;;
  esac
  got=0
  "${podman[@]}" "${run[@]}" ${command:+--entrypoint "$command"} "tinytools:$version" "${args[@]}" \
    >"$tmp/out" 2>"$tmp/err" || got=$?
  verdict "container $name: $argv" "$got" 101 "$tmp/want"
done <<<"$containers"
exit $status
