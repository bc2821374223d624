#!/usr/bin/env bash
# Builds the page and runs its unit tests where the only node is Debian 12's own (18), with Debian's npm: the page
# steps must fetch the pinned Node through scripts/node-env.sh and build with it. The debs are unpacked into
# build/old-node-check (nothing is installed) and run in a private mount namespace, where their files appear under
# /usr/share/nodejs and the old node also stands in for /usr/bin/node, so no newer node is reachable but the fetched
# one. The page is copied, so the checkout's node_modules and dist stay as they are. Needs root or user namespaces.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$root/build/old-node-check
downloads=$root/build/tools/downloads

fail() {
  echo "check-old-node: $*" >&2
  exit 1
}

if [ "${1:-}" = --inside ]; then
  mount -t overlay kavro-old-node -o "lowerdir=$work/debian/usr/share:/usr/share" /usr/share
  [ -e /usr/bin/node ] && mount --bind "$work/bin/node" /usr/bin/node
  export PATH=$work/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  hash -r
  [ "$(command -v node)" = "$work/bin/node" ] || fail "node resolves to $(command -v node)"
  [[ "$(node --version)" == v18.* ]] || fail "the old node says $(node --version)"
  [ "$(command -v npm)" = "$work/bin/npm" ] || fail "npm resolves to $(command -v npm)"
  echo "check-old-node: node on PATH is $(node --version), Debian's npm $(npm --version)"

  export KAVRO_TOOLS_DIR=$work/tools KAVRO_DOWNLOADS_DIR=$downloads
  fetched=$work/tools/node/bin/node
  bash "$work/src/launcher/ui/test.sh" --no-browser
  [ -x "$fetched" ] || fail "the page test ran without fetching node"

  # What CMake runs at configure time, then the CMake page step from a shell where node 18 still comes first.
  [ "$(bash "$work/src/scripts/node-env.sh" --print-node)" = "$fetched" ] || fail "CMake would get another node"
  cmake -DUI_DIR="$work/src/launcher/ui" -DOUT_DIR="$work/page-dist" -DNODE="$fetched" -DNPM="$(command -v npm)" \
    -DNPX="$(command -v npx)" -P "$root/launcher/src/shell/build_page.cmake"
  [ -f "$work/page-dist/index.html" ] || fail "the CMake page step wrote no index.html"
  echo "check-old-node: page built and unit-tested with $("$fetched" --version) while node on PATH was $(node --version)"
  exit 0
fi

# What `apt-get install npm` would add to this machine, with Debian 12's own nodejs (18.x) and libnode rather than
# whatever nodejs the machine has.
version=$(apt-cache madison nodejs | awk '$3 ~ /^18\./ { print $3; exit }')
if [ -z "$version" ]; then
  apt-get update -qq || true
  version=$(apt-cache madison nodejs | awk '$3 ~ /^18\./ { print $3; exit }')
fi
[ -n "$version" ] || fail "no Debian nodejs 18 in the package lists"
libnode=$(apt-cache depends "nodejs=$version" | awk '/Depends: libnode/ { print $2; exit }')
[ -n "$libnode" ] || fail "nodejs $version names no libnode"
packages=("nodejs=$version" "$libnode=$version")
while read -r pkg; do
  case $pkg in nodejs | "$libnode") ;; *) packages+=("$pkg") ;; esac
done < <(comm -23 <({
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
    --no-enhances npm
  apt-cache depends "$libnode=$version"
} | awk '/^[a-z0-9]/ { print $1 } /Depends: [a-z0-9]/ { print $2 }' | sort -u) \
  <(dpkg-query -W -f='${Package} ${Status}\n' | awk '$NF == "installed" { print $1 }' | sort -u))

debs=$downloads/debian-node18
mkdir -p "$debs"
fetch=()
for pkg in "${packages[@]}"; do
  compgen -G "$debs/${pkg%%=*}_*.deb" >/dev/null || fetch+=("$pkg")
done
if ((${#fetch[@]})); then
  echo "check-old-node: downloading ${#fetch[@]} Debian packages" >&2
  # As root apt drops to its sandbox user, which cannot write here.
  (cd "$debs" && apt-get download -qq -o APT::Sandbox::User=root "${fetch[@]}")
fi

# The unpacked debs are kept while their set is the same; the page copy and the fetched node are not.
listing=$(ls "$debs")
if [ "$(cat "$work/debian/.debs" 2>/dev/null)" != "$listing" ]; then
  rm -rf "$work/debian"
  mkdir -p "$work/debian"
  for deb in "$debs"/*.deb; do
    dpkg -x "$deb" "$work/debian"
  done
  printf '%s\n' "$listing" >"$work/debian/.debs"
fi
rm -rf "$work/bin" "$work/src" "$work/tools" "$work/page-dist"
mkdir -p "$work/bin" "$work/src"
printf '#!/bin/sh\nLD_LIBRARY_PATH=%s exec %s "$@"\n' "$work/debian/usr/lib/x86_64-linux-gnu" \
  "$work/debian/usr/bin/node" >"$work/bin/node"
chmod +x "$work/bin/node"
ln -s /usr/share/nodejs/npm/bin/npm-cli.js "$work/bin/npm"
ln -s /usr/share/nodejs/npm/bin/npx-cli.js "$work/bin/npx"
# The page unit tests also read the built-in performance manifests they check the legal notices against.
tar -C "$root" --exclude=node_modules --exclude=dist -cf - scripts/node-env.sh launcher/ui tests/ui/unit \
  core/content/perf_builtin.cpp |
  tar -C "$work/src" -xf -

if [ "$(id -u)" -eq 0 ]; then
  unshare --mount --propagation private bash "$root/scripts/check-old-node.sh" --inside
else
  unshare --map-root-user --mount --propagation private bash "$root/scripts/check-old-node.sh" --inside
fi
