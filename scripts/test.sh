#!/usr/bin/env bash
# Builds everything and runs every test. From a fresh clone:
#   bash scripts/test.sh
# Installs what is missing from Debian's packages (as root), or says what to
# install. With CI=true a missing tool fails the run instead of being skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
passed=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs ctest with the given arguments, shows its output and counts its tests.
run_ctest() {
  local log="$scratch/ctest.log" rc n
  set +e
  ctest "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  set -e
  n=$(grep -oE 'tests failed out of [0-9]+' "$log" | grep -oE '[0-9]+$' || echo 0)
  [ "$rc" -eq 0 ] || { echo "test.sh: ctest $* failed" >&2; exit "$rc"; }
  [ "$n" -gt 0 ] || { echo "test.sh: ctest $* ran no test" >&2; exit 1; }
  passed=$((passed + n))
}

bash scripts/install-deps.sh all

echo "== default build: all tests"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
run_ctest --preset default -j "$jobs"

echo "== -O3 -march=haswell build: block tests"
cmake --preset haswell >/dev/null
cmake --build --preset haswell -j "$jobs"
run_ctest --preset haswell -j "$jobs" -L 'block|controller'

# Linux compiler/flag/aarch64 matrix, Windows DLLs under Wine.
log="$scratch/matrix.log"
set +e
bash scripts/platform-matrix.sh 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
set -e
linux=$(grep -oE '^== Linux matrix: [0-9]+ configurations bit-identical' "$log" | grep -oE '[0-9]+' || echo 0)
windows=$(grep -cE '^mingw-x(86|64): exports' "$log" || true)
[ "$rc" -eq 0 ] || { echo "test.sh: platform matrix failed" >&2; exit "$rc"; }
passed=$((passed + linux + windows))

# The Windows ZIPs, from the MinGW builds of the matrix (the .deb and the
# install are checked by the default ctest run, label package).
log="$scratch/package.log"
set +e
bash scripts/package.sh 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
set -e
[ "$rc" -eq 0 ] || { echo "test.sh: packages failed" >&2; exit "$rc"; }
zips=$(grep -oE '^== packages: [0-9]+ ZIPs checked' "$log" | grep -oE '[0-9]+' || echo 0)
passed=$((passed + zips))

echo "all: $passed passed, 0 failed"
