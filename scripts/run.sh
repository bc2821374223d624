#!/usr/bin/env bash
# Set-up, build, then start the launcher (once the window exists; until then the build is the whole job).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ -x build/kavro ]; then
  exec build/kavro "$@"
fi
echo "built: $(ls build/kavro* 2>/dev/null | tr '\n' ' ')"
