#!/usr/bin/env bash
# Runs the window weight benchmark on its own virtual display (software rendering, as the window tests do).
# Usage: bench/window_weight/run.sh [build dir] [--runs N] [--settle S] [--minimised-settle S] [--screenshot FILE]
set -euo pipefail
build=${1:-build}
shift || true
exec xvfb-run -a -n 160 -s "-screen 0 1600x1000x24 -nolisten tcp -noreset" "$build/bench/window_weight" "$@"
