#!/usr/bin/env bash
# Makes the release from a built program, into OUT_DIR:
#   kavro_<version>_amd64.deb             the Debian package: the program, its menu entry, icon and sign-in set-up
#                                         guide (usr/share/doc/kavro/AUTH_SETUP.md); the libraries
#                                         it links are declared as dependencies (dpkg-shlibdeps)
#   kavro_<version>_linux-x86_64.zip      the update package the self-update stages: the program at its root
#   kavro_<version>_linux-x86_64.zip.minisig
#                                         only when KAVRO_RELEASE_SIGNING_KEY names a minisign secret key file
#                                         (KAVRO_RELEASE_SIGNING_PASSWORD is its password, if it has one)
# Usage: make_release.sh PROGRAM VERSION ICON_PNG OUT_DIR
set -euo pipefail

program=$1 version=$2 icon=$3 out=$4
here=$(cd "$(dirname "$0")" && pwd)
name=kavro
deb="$out/${name}_${version}_amd64.deb"
zip="$out/${name}_${version}_linux-x86_64.zip"

work=$(mktemp -d "$out/.release-XXXXXX")
trap 'rm -rf "$work"' EXIT
umask 022

# ---- the files, as they land on the player's machine ----
root="$work/root"
install -d "$root/usr/bin" "$root/usr/share/applications" "$root/usr/share/icons/hicolor/256x256/apps" \
  "$root/usr/share/doc/$name"
# Debug information stays in the build: the package carries the stripped program.
strip --strip-unneeded --remove-section=.comment --remove-section=.note -o "$root/usr/bin/$name" "$program"
chmod 0755 "$root/usr/bin/$name"
install -m 0644 "$here/kavro.desktop" "$root/usr/share/applications/$name.desktop"
install -m 0644 "$icon" "$root/usr/share/icons/hicolor/256x256/apps/$name.png"
install -m 0644 "$here/copyright" "$root/usr/share/doc/$name/copyright"
# The sign-in set-up guide the program's messages point to.
install -m 0644 "$here/../../docs/AUTH_SETUP.md" "$root/usr/share/doc/$name/AUTH_SETUP.md"

# The changelog's date is the source's last commit (SOURCE_DATE_EPOCH wins), so rebuilding gives the same text.
stamp=${SOURCE_DATE_EPOCH:-$(git -C "$here" log -1 --format=%ct 2>/dev/null || date +%s)}
maintainer="Kavro Client developers <developers@kavro.invalid>"
{
  printf '%s (%s) stable; urgency=medium\n\n  * Release %s.\n\n' "$name" "$version" "$version"
  printf ' -- %s  %s\n' "$maintainer" "$(LC_ALL=C date -u -R -d "@$stamp")"
} | gzip -9n > "$root/usr/share/doc/$name/changelog.gz"
chmod 0644 "$root/usr/share/doc/$name/changelog.gz"
find "$root" -exec touch -h -d "@$stamp" {} +

# ---- control: dependencies from the libraries the program links ----
mkdir -p "$work/shlibs/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: amd64\n' "$name" "$name" > "$work/shlibs/debian/control"
depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O -e"$root/usr/bin/$name" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
if [ -z "$depends" ]; then
  echo "make_release.sh: dpkg-shlibdeps found no dependencies of $program" >&2
  exit 1
fi

install -d -m 0755 "$root/DEBIAN"
{
  echo "Package: $name"
  echo "Version: $version"
  echo "Architecture: amd64"
  echo "Maintainer: $maintainer"
  echo "Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)"
  echo "Depends: $depends"
  echo "Section: misc"
  echo "Priority: optional"
  echo "Description: desktop launcher for Minecraft: Java Edition"
  echo " Keeps separate game instances; installs game versions, Java runtimes"
  echo " and the Fabric loader; finds, installs, updates and removes mods,"
  echo " resource packs, shader packs and mod packs; signs in with a Microsoft"
  echo " account; starts, watches and stops the game. Adds a verified stack of"
  echo " performance mods, graphics presets, benchmarks, auto-tune and crash"
  echo " analysis."
} > "$root/DEBIAN/control"
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

dpkg-deb --root-owner-group -Zxz --build "$root" "$work/package.deb" >/dev/null

# ---- the update package: the same program at the archive's root ----
(cd "$root/usr/bin" && zip -q -X "$work/package.zip" "$name")

# ---- its signature ----
if [ -n "${KAVRO_RELEASE_SIGNING_KEY:-}" ]; then
  sign=(minisign -S -s "$KAVRO_RELEASE_SIGNING_KEY" -m "$work/package.zip" -x "$work/package.zip.minisig"
        -t "$name $version")
  if [ -n "${KAVRO_RELEASE_SIGNING_PASSWORD:-}" ]; then
    printf '%s\n' "$KAVRO_RELEASE_SIGNING_PASSWORD" | "${sign[@]}" >/dev/null
  else
    "${sign[@]}" </dev/null >/dev/null
  fi
fi

# Replaced together, so a signature never sits beside a package it was not made for.
rm -f "$zip.minisig"
mv -f "$work/package.deb" "$deb"
mv -f "$work/package.zip" "$zip"
[ -f "$work/package.zip.minisig" ] && mv -f "$work/package.zip.minisig" "$zip.minisig"
echo "release: $deb"
echo "release: $zip${KAVRO_RELEASE_SIGNING_KEY:+ (signed)}"
