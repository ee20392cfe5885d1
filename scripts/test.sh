#!/usr/bin/env bash
# Builds everything and runs every test. From a fresh clone:
#   bash scripts/test.sh
# Installs what is missing from Debian's packages (as root), or says what to
# install. With CI=true a missing tool fails the run instead of being skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/install-deps.sh all

echo "== default build: all tests"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

echo "== -O3 -march=haswell build: block tests"
cmake --preset haswell >/dev/null
cmake --build --preset haswell -j "$jobs" --target block_tests
ctest --preset haswell -j "$jobs" -L block
bash scripts/platform-matrix.sh  # Linux compiler/flag/aarch64 matrix, Windows DLLs under Wine
