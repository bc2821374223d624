#!/usr/bin/env bash
# Set-up, build, then every test. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash launcher/ui/test.sh
cd build
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
