#!/usr/bin/env bash
# Set-up, build, then every test. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash launcher/ui/test.sh
# The page's build must still come up where the only node is Debian 12's own.
bash scripts/check-old-node.sh
cd build
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
cd ..
# Every reader of outside data, fuzzed briefly with coverage feedback (bench/fuzz_long.sh runs them long).
bash scripts/fuzz.sh --seconds 8
