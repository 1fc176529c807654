#!/bin/bash
# SPDX-License-Identifier: MIT
# Writes a multi-platform OCI image layout of the programs to OUT: one image
# for each of linux/amd64, linux/arm64, linux/arm/v7, linux/ppc64le and
# linux/s390x, each holding the static programs and the licence and nothing
# else, all reached from index.json through one image index, tagged with the
# project's version. Its entrypoint is arglist, so that running the image
# with arguments shows the argument vector the runtime handed over.
#
# usage: tools/image.sh OUT
#
# Builds what it needs with the presets (default for amd64, the cross
# presets for the others); needs umoci and jq. The layers and image configs
# are made by umoci; only the index that ties the platforms together is
# written here. The same sources and the same SOURCE_DATE_EPOCH (default:
# the time of the last commit) give the same bytes.
#
#   skopeo copy oci:OUT:1.0.0 docker-daemon:tinytools:1.0.0
set -euo pipefail
(($# == 1)) || { echo "usage: tools/image.sh OUT" >&2; exit 2; }
out=$(realpath -m "$1")
cd "$(dirname "$0")/.."
for tool in umoci jq; do
  command -v "$tool" >/dev/null ||
    { echo "image: $tool is missing (Debian: $tool)" >&2; exit 2; }
done
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
created=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%dT%H:%M:%SZ)
# Where the sources are published: TINYTOOLS_SOURCE_URL, else the clone's
# origin where that is a network address (a local path would make the image
# depend on where it was built).
source_url=${TINYTOOLS_SOURCE_URL:-$(git config --get remote.origin.url || true)}
[[ $source_url =~ ^(https?|ssh|git)://|^[^/]+@[^/]+: ]] || source_url=unpublished
revision=$(git rev-parse HEAD)

# Debian architecture, the preset that builds it, and its OCI platform.
platforms=(
  "amd64 default amd64 -"
  "arm64 arm64 arm64 -"
  "armhf armhf arm v7"
  "ppc64el ppc64el ppc64le -"
  "s390x s390x s390x -"
)
[[ $(dpkg --print-architecture) == amd64 ]] ||
  { echo "image: the amd64 image is built natively; this machine is not amd64" >&2; exit 2; }

cmake --preset default >/dev/null
cmake --build --preset programs >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/default/CMakeCache.txt)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rm -rf "$out"
umoci init --layout "$out"

for p in "${platforms[@]}"; do
  read -r arch preset os_arch variant <<<"$p"
  if [[ $preset != default ]]; then
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" >/dev/null
  fi
  # What the image holds: the programs as installed (stripped) and the
  # licence, owned by root, all dated SOURCE_DATE_EPOCH.
  root=$tmp/$arch
  cmake --install "build/$preset" --prefix "$tmp/install-$arch" --strip \
    --component programs >/dev/null
  mkdir -p "$root/usr/bin" "$root/usr/share/doc/tinytools"
  cp "$tmp/install-$arch"/bin/* "$root/usr/bin/"
  install -m 0644 LICENSE "$root/usr/share/doc/tinytools/LICENSE"
  chmod 0755 "$root/usr/bin"/*
  chown -R 0:0 "$root"
  find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

  umoci new --image "$out:$arch"
  umoci insert --image "$out:$arch" --history.created "$created" \
    --history.created_by "tools/image.sh" "$root/usr" /usr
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
umoci gc --layout "$out"

# The index of the platforms' manifests, each named by its platform, and
# index.json naming that index alone under the version.
for p in "${platforms[@]}"; do
  read -r arch preset os_arch variant <<<"$p"
  jq -c --arg tag "$arch" --arg arch "$os_arch" --arg variant "$variant" '
    .manifests[] | select(.annotations["org.opencontainers.image.ref.name"] == $tag)
    | del(.annotations)
    | .platform = ({os: "linux", architecture: $arch}
        + (if $variant == "-" then {} else {variant: $variant} end))' \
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
jq -c -n --arg digest "sha256:$digest" --argjson size "$(stat -c %s "$tmp/index")" \
  --arg version "$version" '{
    schemaVersion: 2,
    mediaType: "application/vnd.oci.image.index.v1+json",
    manifests: [{
      mediaType: "application/vnd.oci.image.index.v1+json",
      digest: $digest, size: $size,
      annotations: {"org.opencontainers.image.ref.name": $version}
    }]
  }' | tr -d '\n' >"$out/index.json"

echo "image: $out:$version (index sha256:$digest)"
for p in "${platforms[@]}"; do
  read -r arch preset os_arch variant <<<"$p"
  manifest=$(jq -r --arg arch "$os_arch" --arg variant "$variant" \
    '.manifests[] | select(.platform.architecture == $arch) | .digest' "$tmp/index")
  layers=$(jq '[.layers[].size] | add' "$out/blobs/sha256/${manifest#sha256:}")
  printf 'image: linux/%s%s: layers %d bytes, manifest %s\n' "$os_arch" \
    "$([[ $variant == - ]] || echo "/$variant")" "$layers" "$manifest"
done
