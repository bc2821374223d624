#!/usr/bin/env bash
# Builds the page and runs its unit tests where the only node is Debian 12's own (18): the page steps must fetch the
# pinned Node through scripts/node-env.sh and build with it. Debian's nodejs deb is unpacked into
# build/old-node-check (not installed) and run in a private mount namespace, where its files appear under
# /usr/share/nodejs and it also stands in for /usr/bin/node, so no newer node is reachable but the fetched one.
# The page is copied, so the checkout's node_modules and dist stay as they are. Needs root or user namespaces.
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
  echo "check-old-node: node on PATH is $(node --version)"

  export KAVRO_TOOLS_DIR=$work/tools KAVRO_DOWNLOADS_DIR=$downloads
  fetched=$work/tools/node/bin/node
  bash "$work/src/launcher/ui/test.sh" --no-browser
  [ -x "$fetched" ] || fail "the page test ran without fetching node"

  # What CMake runs at configure time, then the CMake page step from a shell where node 18 still comes first.
  [ "$(bash "$work/src/scripts/node-env.sh" --print-node)" = "$fetched" ] || fail "CMake would get another node"
  rm -rf "$work/page-dist"
  cmake -DUI_DIR="$work/src/launcher/ui" -DOUT_DIR="$work/page-dist" -DNODE="$fetched" -DNPM="$(command -v npm)" \
    -DNPX="$(command -v npx)" -P "$root/launcher/src/shell/build_page.cmake"
  [ -f "$work/page-dist/index.html" ] || fail "the CMake page step wrote no index.html"
  echo "check-old-node: page built and unit-tested with $("$fetched" --version) while node on PATH was $(node --version)"
  exit 0
fi

# Debian 12's own nodejs (18.x) and what its node needs beside the system: libnode, and the JavaScript packages
# libnode loads from /usr/share/nodejs at start.
version=$(apt-cache madison nodejs | awk '$3 ~ /^18\./ { print $3; exit }')
if [ -z "$version" ]; then
  apt-get update -qq || true
  version=$(apt-cache madison nodejs | awk '$3 ~ /^18\./ { print $3; exit }')
fi
[ -n "$version" ] || fail "no Debian nodejs 18 in the package lists"
libnode=$(apt-cache depends "nodejs=$version" | awk '/Depends: libnode/ { print $2; exit }')
[ -n "$libnode" ] || fail "nodejs $version names no libnode"
packages=("nodejs=$version" "$libnode=$version")
for dep in $(apt-cache depends "$libnode=$version" | awk '/Depends: [a-z]/ { print $2 }'); do
  dpkg-query -W -f='${Status}' "$dep" 2>/dev/null | grep -q "install ok installed" || packages+=("$dep")
done

debs=$downloads/debian-node18
mkdir -p "$debs"
for pkg in "${packages[@]}"; do
  name=${pkg%%=*}
  compgen -G "$debs/${name}_*.deb" >/dev/null && continue
  # apt's download sandbox user must be able to write here.
  (cd "$debs" && apt-get download -qq -o APT::Sandbox::User=root "$pkg")
done

rm -rf "$work"
mkdir -p "$work/debian" "$work/bin" "$work/src"
for deb in "$debs"/*.deb; do
  dpkg -x "$deb" "$work/debian"
done
cat >"$work/bin/node" <<EOF
#!/bin/sh
LD_LIBRARY_PATH=$work/debian/usr/lib/x86_64-linux-gnu exec $work/debian/usr/bin/node "\$@"
EOF
chmod +x "$work/bin/node"
tar -C "$root" --exclude=node_modules --exclude=dist -cf - scripts/node-env.sh launcher/ui tests/ui/unit | tar -C "$work/src" -xf -

if [ "$(id -u)" -eq 0 ]; then
  unshare --mount --propagation private bash "$0" --inside
else
  unshare --map-root-user --mount --propagation private bash "$0" --inside
fi
