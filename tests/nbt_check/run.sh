#!/usr/bin/env bash
# Writes documents with our NBT writer and reads them back with prismarine-nbt. Skips (77) without node.
set -euo pipefail
writer=$1 work=$2 fixtures=$3
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "node or npm is missing: skipped"
  exit 77
fi
packages=$work/npm
if ! cmp -s "$here/package-lock.json" "$packages/installed.lock"; then
  rm -rf "$packages"
  mkdir -p "$packages"
  cp "$here/package.json" "$here/package-lock.json" "$packages/"
  (cd "$packages" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$here/package-lock.json" "$packages/installed.lock"
fi
documents=$work/documents
rm -rf "$documents"
mkdir -p "$documents"
"$writer" "$documents" "$fixtures"
NODE_PATH=$packages/node_modules node "$here/check.js" "$documents"
