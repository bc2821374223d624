#!/usr/bin/env bash
# Set-up, build, then every test. Each step runs even when an earlier test step failed, so one run shows every
# failure; the end names the steps that failed, repeats their failure lines (a CI log often keeps only its tail)
# and the exit status is non-zero when any did. Each step's whole output stays in build/test-logs/.
set -uo pipefail
cd "$(dirname "$0")/.."

logs=build/test-logs
failed=()
failed_logs=()
step_count=0
step() {
  local name=$1
  shift
  echo "== test.sh: $name"
  mkdir -p "$logs"
  step_count=$((step_count + 1))
  local log="$logs/step-$step_count.log"
  local status=0
  "$@" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ]; then
    echo "== test.sh: step '$name' failed (exit status $status); its output above says why" >&2
    failed+=("$name")
    failed_logs+=("$log")
  fi
  return "$status"
}

# Nothing else can run without the packages and the build.
step "set-up and build (scripts/setup.sh)" bash scripts/setup.sh || exit 1
step "page: build, unit and browser tests (launcher/ui/test.sh)" bash launcher/ui/test.sh
# The page's build must still come up where the only node is Debian 12's own.
step "page on Debian's own node (scripts/check-old-node.sh)" bash scripts/check-old-node.sh
# No test runs twice: one that fails once fails the run.
step "core and program tests (ctest)" \
  bash -c 'cd build && ctest --output-on-failure --parallel "$(nproc)" --timeout 600'
# Every reader of outside data, fuzzed briefly with coverage feedback (bench/fuzz_long.sh runs them long).
step "fuzz targets (scripts/fuzz.sh)" bash scripts/fuzz.sh --seconds 8

if ((${#failed[@]})); then
  echo "== test.sh: ${#failed[@]} step(s) failed:" >&2
  for i in "${!failed[@]}"; do
    echo "   - ${failed[$i]} (whole output: ${failed_logs[$i]}); its failure lines:" >&2
    # Test runners' failure markers; the last ones are nearest the cause.
    grep -aE 'FAIL|✗|×|\[  FAILED  \]|AssertionError|Error:|error:|Timed out|timed out|\*\*\*Failed|Exception' \
      "${failed_logs[$i]}" | tail -n 60 | sed 's/^/       /' >&2
  done
  exit 1
fi
echo "== test.sh: every step passed"
