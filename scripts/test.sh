#!/usr/bin/env bash
# Builds everything and runs every test. From a fresh clone:
#   bash scripts/test.sh
# Installs what is missing from Debian's packages (as root), or says what to
# install. With CI=true a missing tool fails the run instead of being skipped.
#
# The workflow presets default, debug, clang, haswell and sanitize (each:
# configure, build, every test), then the platform table
# (scripts/platform-matrix.sh: every row preset), then the Windows ZIPs
# (scripts/package.sh, which prints its own result). Every ctest run writes a
# JUnit file to build/test-results; the closing line adds them up.
# DQ_REQUIRE_NGSPICE=ON and DQ_REQUIRE_TEST_TOOLS=ON in the environment
# (.ci/run sets both; CI=true sets them where they are unset) make a missing
# ngspice, MPFR or gmpy2 fail the configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
# CI=true alone must not let the configuration leave out what needs ngspice,
# MPFR or gmpy2: it requires them as .ci/run does.
if [ "${CI:-}" = true ]; then
  export DQ_REQUIRE_NGSPICE=${DQ_REQUIRE_NGSPICE:-ON} DQ_REQUIRE_TEST_TOOLS=${DQ_REQUIRE_TEST_TOOLS:-ON}
fi
jobs=$(nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$jobs}
results=build/test-results
FULL_BUILDS=(default debug clang haswell sanitize)

junit_field() {  # file field -> the number in the testsuite header
  sed -n "s/^[[:space:]]*$2=\"\([0-9]*\)\".*/\1/p" "$1" | head -n 1
}
# The closing line, from ctest's own JUnit files, whatever ended the run.
summary() {
  local rc=$? tests=0 failed=0 skipped=0 runs=0 f
  for f in "$results"/*.xml; do
    [ -f "$f" ] || continue
    tests=$((tests + $(junit_field "$f" tests)))
    failed=$((failed + $(junit_field "$f" failures)))
    skipped=$((skipped + $(junit_field "$f" skipped) + $(junit_field "$f" disabled)))
    runs=$((runs + 1))
  done
  echo "all: $((tests - failed - skipped)) passed, $failed failed, $skipped skipped, in $runs ctest runs ($results)"
  [ "$rc" -ne 0 ] || [ "$failed" -eq 0 ] || exit 1
  [ "$rc" -ne 0 ] || [ "$runs" -gt 0 ] || { echo "test.sh: no test ran" >&2; exit 1; }
}

bash scripts/install-deps.sh all
bash scripts/install-web.sh
rm -rf "$results"
trap summary EXIT

elapsed() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0f", b - a }'; }
t_start=$(date +%s.%N)
for preset in "${FULL_BUILDS[@]}"; do
  echo "== $preset: cmake --workflow --preset $preset"
  t=$(date +%s.%N)
  cmake --workflow --preset "$preset"
  echo "== $preset: $(elapsed "$t") s"
done

echo "== the platform table: bash scripts/platform-matrix.sh"
t=$(date +%s.%N)
bash scripts/platform-matrix.sh
echo "== the platform table: $(elapsed "$t") s"

# The Windows ZIPs, from the MinGW builds of the matrix (the .deb and the
# install are checked by the default workflow's ctest run, label package).
echo "== the Windows packages: bash scripts/package.sh"
t=$(date +%s.%N)
bash scripts/package.sh
echo "== the Windows packages: $(elapsed "$t") s; everything: $(elapsed "$t_start") s"
