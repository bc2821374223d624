#!/usr/bin/env bash
# Formats the whole tree: C++ with clang-format (.clang-format), the page and its tests with prettier
# (launcher/ui/.prettierrc.json). Pass --check to list what differs without changing anything.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(-i)
prettier_mode=--write
if [ "${1:-}" = "--check" ]; then
  mode=(--dry-run --Werror)
  prettier_mode=--check
fi
git ls-files -- '*.cpp' '*.hpp' '*.h' | xargs clang-format "${mode[@]}"
(cd launcher/ui && npx prettier "$prettier_mode" --config .prettierrc.json --log-level warn src ../../tests/ui vite.config.ts vitest.config.ts vitest.browser.config.ts vitest.bench.config.ts)
