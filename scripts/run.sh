#!/usr/bin/env bash
# Set-up, build, then start the launcher's window (arguments are passed on, e.g. --page=settings).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "built build/kavro, but there is no display for its window (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
  echo "Start it from a desktop session, or on a virtual display: xvfb-run -a build/kavro" >&2
  exit 1
fi
exec build/kavro "$@"
