#!/usr/bin/env bash
# The fuzz targets run long: N seconds each (default 600), one line per target with its executions, coverage
# (edges), corpus size and findings. The working corpora in build-fuzz/corpus grow from run to run.
#   bench/fuzz_long.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true
exec bash scripts/fuzz.sh --seconds "$seconds" "$@"
