#!/usr/bin/env bash
# Coverage-guided fuzzing of every reader of outside data (libFuzzer, clang 16 with libc++; see tools/fuzz).
#   scripts/fuzz.sh [--seconds N] [target...]
# Builds build-fuzz/ (KAVRO_FUZZ), seeds each target's working corpus (build-fuzz/corpus/<target>) with real files
# from tests/fixtures and tools/fuzz/corpus, runs each target N seconds (default 8), and prints one line per target:
# executions, coverage (edges), corpus size and findings. Inputs that broke a target are kept in
# build-fuzz/findings/<target>/. Exits non-zero when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=8
if [ "${1:-}" = "--seconds" ]; then
  seconds="$2"
  shift 2
fi
all=(json_fuzz nbt_fuzz options_fuzz version_files_fuzz jar_metadata_fuzz crash_log_fuzz zip_names_fuzz catalogue_fuzz
  pack_index_fuzz project_url_fuzz log4j_fuzz identity_fuzz)
targets=("$@")
((${#targets[@]})) || targets=("${all[@]}")

command -v clang++-16 >/dev/null || { echo "fuzz: clang++-16 is missing (scripts/setup.sh installs it)" >&2; exit 1; }
export CCACHE_BASEDIR="$PWD"
# The build's output is kept and shown only when it fails, so a fuzz target that does not build says why.
mkdir -p build-fuzz
build_log=build-fuzz/build.log
if ! { cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRO_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++-16 &&
  cmake --build build-fuzz --parallel "${FUZZ_JOBS:-3}" --target "${targets[@]}"; } >"$build_log" 2>&1; then
  echo "fuzz: the fuzz targets did not build; the build said:" >&2
  grep -E -A3 'error|Error|cannot find|undefined reference|FAILED' "$build_log" | head -60 >&2 || tail -40 "$build_log" >&2
  echo "fuzz: whole build log: $build_log" >&2
  exit 1
fi

fixtures=tests/fixtures
seeds() {
  case "$1" in
    json_fuzz) echo "$fixtures/jsontestsuite/test_parsing" ;;
    nbt_fuzz) echo "$fixtures/game"/*.dat "$fixtures/game"/*.nbt tools/fuzz/corpus/nbt ;;
    options_fuzz) echo "$fixtures/game"/options*.txt "$fixtures/game/iris.properties" ;;
    version_files_fuzz) echo "$fixtures/mojang/version_1.12.2.json" "$fixtures/mojang/java_runtime_all.json" ;;
    jar_metadata_fuzz) echo tools/fuzz/corpus/jar_metadata ;;
    crash_log_fuzz) echo "$fixtures/game"/crash*.txt "$fixtures/game"/latest*.log tools/fuzz/corpus/crash_log ;;
    zip_names_fuzz) echo "$fixtures/update"/*.zip "$fixtures/natives"/*.jar "$fixtures/mods"/*.jar ;;
    catalogue_fuzz) echo "$fixtures/modrinth"/*.json "$fixtures/curseforge"/*.json ;;
    pack_index_fuzz) echo build-fuzz/seeds/pack_index ;;
    project_url_fuzz) echo build-fuzz/seeds/project_url ;;
    log4j_fuzz) echo tools/fuzz/corpus/crash_log/log4j_events.xml ;;
    identity_fuzz) echo "$fixtures/auth"/*.json ;;
  esac
}

# Seeds made from real files that are not inputs as they stand: pack indexes behind the byte that names the entry
# (even: modrinth.index.json, odd: manifest.json), and each pasted link of the link cases as a file of its own.
make_seeds() {
  mkdir -p build-fuzz/seeds/pack_index build-fuzz/seeds/project_url
  for index in "$fixtures/modpack"/mrpack_index_*.json; do
    { printf '\000'; cat "$index"; } >"build-fuzz/seeds/pack_index/$(basename "$index")"
  done
  for pack in "$fixtures/modpack"/*.zip; do
    { printf '\001'; unzip -p "$pack" manifest.json; } >"build-fuzz/seeds/pack_index/$(basename "$pack" .zip).json"
  done
  command -v python3 >/dev/null && python3 - "$fixtures/catalogue/project_urls.json" build-fuzz/seeds/project_url <<'PY'
import json, sys, pathlib
cases = json.load(open(sys.argv[1]))["cases"]
for number, case in enumerate(cases):
    pathlib.Path(sys.argv[2], f"link_{number:04d}").write_text(case["input"])
PY
}
make_seeds

found=0
for target in "${targets[@]}"; do
  corpus="build-fuzz/corpus/$target"
  findings="build-fuzz/findings/$target"
  mkdir -p "$corpus" "$findings"
  for seed in $(seeds "$target"); do
    if [ -d "$seed" ]; then cp -n "$seed"/* "$corpus/" 2>/dev/null || true; else cp -n "$seed" "$corpus/"; fi
  done
  log="build-fuzz/findings/$target.log"
  status=0
  "build-fuzz/fuzz/$target" -max_total_time="$seconds" -max_len=262144 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" >"$log" 2>&1 || status=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo 0)
  units=$(find "$corpus" -type f | wc -l)
  crashes=$(find "$findings" -type f | wc -l)
  printf '%-20s %10s runs  %6s edges  %5s inputs  %s findings\n' "$target" "$runs" "$cov" "$units" "$crashes"
  if [ "$status" -ne 0 ] || [ "$crashes" -ne 0 ]; then
    found=1
    grep -m5 -E 'ERROR|broken invariant|SUMMARY' "$log" >&2 || true
  fi
done
exit "$found"
