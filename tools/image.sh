#!/bin/bash
# SPDX-License-Identifier: MIT
# Writes a multi-platform OCI image layout of the programs to OUT: one image
# for each chosen platform (the oci column of tools/targets.txt), each
# holding the static programs and the licence and nothing else, all reached from
# index.json through one image index, tagged with the project's version. Its
# entrypoint is arglist, so that running the image with arguments shows the
# argument vector the runtime handed over.
#
# usage: tools/image.sh [--platform LIST] [--archive FILE] OUT
#   --platform LIST  comma-separated OCI platforms or Debian architectures
#                    (linux/amd64,linux/arm64 or amd64,arm64), or "all".
#                    Without it: every platform whose preset exists here,
#                    the others named on standard error as not built.
#   --archive FILE   also write FILE, an oci-archive of the same image
#                    named tinytools:VERSION, which `podman load` loads by
#                    that name.
#
# Checks every prerequisite first and names all the missing Debian packages
# at once. Builds what it needs with the presets (default for amd64, the
# cross presets for the others), tests left out, in build/release-ARCH. Each layer is a whole tar archive made by
# GNU tar and added verbatim by umoci; the image configs are made by umoci;
# the index that ties the platforms together is written here. The same
# sources and the same SOURCE_DATE_EPOCH (default: the time of the last
# commit) give the same bytes.
#
#   skopeo copy oci:OUT:1.0.0 docker-daemon:tinytools:1.0.0
set -euo pipefail
usage() { echo "usage: tools/image.sh [--platform LIST] [--archive FILE] OUT" >&2; exit 2; }
wanted="" archive=""
while (($#)); do
  case $1 in
  --platform) (($# >= 2)) || usage; wanted=$2; shift 2 ;;
  --platform=*) wanted=${1#*=}; shift ;;
  --archive) (($# >= 2)) || usage; archive=$(realpath -m "$2"); shift 2 ;;
  --archive=*) archive=$(realpath -m "${1#*=}"); shift ;;
  -*) usage ;;
  *) break ;;
  esac
done
(($# == 1)) || usage
out=$(realpath -m "$1")
cd "$(dirname "$0")/.."
source tools/platforms.sh
step_name=image

select_arches image "$wanted"
check_prerequisites image umoci jq tar gzip
[[ $(dpkg --print-architecture) == amd64 ]] ||
  { echo "image: the amd64 image is built natively; this machine is not amd64" >&2; exit 2; }

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
created=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%dT%H:%M:%SZ)
# Where the sources are published: TINYTOOLS_SOURCE_URL, else the clone's
# origin where that is a network address (a local path would make the image
# depend on where it was built).
source_url=${TINYTOOLS_SOURCE_URL:-$(git config --get remote.origin.url || true)}
[[ $source_url =~ ^(https?|ssh|git)://|^[^/]+@[^/]+: ]] || source_url=unpublished
revision=$(git rev-parse HEAD)

step "${arches[0]}: configuring, for the version"
release_build "${arches[0]}"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rm -rf "$out"
umoci init --layout "$out"

for arch in "${arches[@]}"; do
  platform_row "$arch"
  IFS=/ read -r _ os_arch variant <<<"$platform"
  # What the image holds: the programs as installed (stripped) and the
  # licence, owned by root, all dated SOURCE_DATE_EPOCH, as one tar archive.
  step "$platform: the programs, then their layer"
  build_programs "$arch" "$tmp/install-$arch"
  root=$tmp/$arch
  install -d -m 0755 "$root/usr/bin" "$root/usr/share/doc/tinytools"
  install -m 0755 "$tmp/install-$arch"/bin/* "$root/usr/bin/"
  install -m 0644 LICENSE "$root/usr/share/doc/tinytools/LICENSE"
  reproducible_tar "$root" "$tmp/layer-$arch.tar" usr

  umoci new --image "$out:$arch"
  umoci raw add-layer --image "$out:$arch" --history.created "$created" \
    --history.created_by "tools/image.sh" "$tmp/layer-$arch.tar"
  umoci config --image "$out:$arch" --created "$created" \
    --history.created "$created" --history.created_by "tools/image.sh" \
    --os linux --architecture "$os_arch" \
    --config.entrypoint /usr/bin/arglist --config.env PATH=/usr/bin \
    --config.label org.opencontainers.image.version="$version" \
    --config.label org.opencontainers.image.licenses=MIT \
    --config.label org.opencontainers.image.source="$source_url" \
    --config.label org.opencontainers.image.revision="$revision" \
    --config.label org.opencontainers.image.title=tinytools
done
step "the index of the platforms"
umoci gc --layout "$out"

# The index of the platforms' manifests, each named by its platform, and
# index.json naming that index alone under the version.
for arch in "${arches[@]}"; do
  platform_row "$arch"
  IFS=/ read -r _ os_arch variant <<<"$platform"
  jq -c --arg tag "$arch" --arg arch "$os_arch" --arg variant "$variant" '
    .manifests[] | select(.annotations["org.opencontainers.image.ref.name"] == $tag)
    | del(.annotations)
    | .platform = ({os: "linux", architecture: $arch}
        + (if $variant == "" then {} else {variant: $variant} end))' \
    "$out/index.json"
done | jq -cs --arg version "$version" --arg source "$source_url" \
  --arg revision "$revision" '{
    schemaVersion: 2,
    mediaType: "application/vnd.oci.image.index.v1+json",
    manifests: .,
    annotations: {
      "org.opencontainers.image.version": $version,
      "org.opencontainers.image.licenses": "MIT",
      "org.opencontainers.image.source": $source,
      "org.opencontainers.image.revision": $revision
    }
  }' | tr -d '\n' >"$tmp/index"
digest=$(sha256sum "$tmp/index" | cut -d' ' -f1)
cp "$tmp/index" "$out/blobs/sha256/$digest"
# index_json NAME: index.json naming the image index NAME.
index_json() {
  jq -c -n --arg digest "sha256:$digest" --argjson size "$(stat -c %s "$tmp/index")" \
    --arg name "$1" '{
      schemaVersion: 2,
      mediaType: "application/vnd.oci.image.index.v1+json",
      manifests: [{
        mediaType: "application/vnd.oci.image.index.v1+json",
        digest: $digest, size: $size,
        annotations: {"org.opencontainers.image.ref.name": $name}
      }]
    }' | tr -d '\n'
}
index_json "$version" >"$out/index.json"

echo "image: $out:$version (index sha256:$digest)"
for arch in "${arches[@]}"; do
  platform_row "$arch"
  manifest=$(jq -r --arg tag "$arch" --arg p "$platform" '.manifests[]
    | select(([.platform.os, .platform.architecture, .platform.variant // empty]
        | join("/")) == $p) | .digest' "$tmp/index")
  layers=$(jq '[.layers[].size] | add' "$out/blobs/sha256/${manifest#sha256:}")
  printf 'image: %s: layers %d bytes, manifest %s; programs (stripped):%s\n' "$platform" \
    "$layers" "$manifest" "$(cd "$tmp/install-$arch/bin" && stat -c ' %n %s bytes' -- * | paste -sd,)"
done

# The oci-archive: the same blobs and an index.json that names the image
# tinytools:VERSION (which podman load takes as the image's name), as one
# reproducible tar archive.
if [[ -n $archive ]]; then
  mkdir "$tmp/archive"
  cp -r "$out/blobs" "$out/oci-layout" "$tmp/archive/"
  index_json "tinytools:$version" >"$tmp/archive/index.json"
  chmod -R u=rwX,go=rX "$tmp/archive"
  mkdir -p "$(dirname "$archive")"
  reproducible_tar "$tmp/archive" "$archive" oci-layout index.json blobs
  echo "image: $archive (tinytools:$version)"
fi
