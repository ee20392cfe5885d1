#!/usr/bin/env bash
# Builds everything and runs every test. From a fresh clone:
#   bash scripts/test.sh
# Installs what is missing from Debian's packages (as root), or says what to
# install. With CI=true a missing tool fails the run instead of being skipped.
#
# The workflow presets default, debug, clang, haswell and sanitize (each:
# configure, build, every test) and the platform table
# (scripts/platform-matrix.sh: every row of tests/platform/rows.txt), two at
# a time, each into its log in build/ci-logs; then the Windows ZIPs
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
logs=build/ci-logs
# The parts: the five workflows and the platform table, longest first. They
# run two at a time (DQ_CI_LANES): a part alone leaves cores idle while it
# configures, links and runs its last long tests.
PARTS=(sanitize default clang haswell debug matrix)
lanes=${DQ_CI_LANES:-2}
[[ "$lanes" =~ ^[1-9][0-9]*$ ]] || { echo "test.sh: DQ_CI_LANES is '$lanes': a positive number" >&2; exit 2; }
# New build trees with Ninja where it is installed (a tree keeps the
# generator it was made with).
if [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null 2>&1; then
  export CMAKE_GENERATOR=Ninja
fi

junit_field() {  # file field -> the number in the testsuite header
  sed -n "s/^[[:space:]]*$2=\"\([0-9]*\)\".*/\1/p" "$1" | head -n 1
}
# The closing line, from ctest's own JUnit files, whatever ended the run.
# Counted as ctest counts: a test skipped by its own verdict
# (SKIP_RETURN_CODE, SKIP_REGULAR_EXPRESSION) or disabled is skipped; one
# not run because its fixture failed or its program is missing has failed.
summary() {
  local rc=$? tests=0 failed=0 skipped=0 runs=0 f p own_skips not_run
  for p in "${!pid_part[@]}"; do kill "$p" 2>/dev/null || true; done  # parts still running
  for f in "$results"/*.xml; do
    [ -f "$f" ] || continue
    own_skips=$(grep -c '<skipped message="SKIP_' "$f" || true)
    not_run=$(($(junit_field "$f" skipped) - own_skips))
    tests=$((tests + $(junit_field "$f" tests)))
    failed=$((failed + $(junit_field "$f" failures) + not_run))
    skipped=$((skipped + own_skips + $(junit_field "$f" disabled)))
    runs=$((runs + 1))
  done
  echo "all: $((tests - failed - skipped)) passed, $failed failed, $skipped skipped, in $runs ctest runs ($results)"
  [ "$rc" -ne 0 ] || [ "$failed" -eq 0 ] || exit 1
  [ "$rc" -ne 0 ] || [ "$runs" -gt 0 ] || { echo "test.sh: no test ran" >&2; exit 1; }
}

declare -A pid_part=() part_start=()
bash scripts/install-deps.sh all
bash scripts/install-web.sh
rm -rf "$results" "$logs"
mkdir -p "$logs"
trap summary EXIT

elapsed() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0f", b - a }'; }
part_command() {  # part -> what it runs
  case "$1" in
    matrix) echo "bash scripts/platform-matrix.sh" ;;
    *) echo "cmake --workflow --preset $1" ;;
  esac
}
t_start=$(date +%s.%N)
failed_parts=()
finish() {  # pid status: reports the part that pid ran
  local pid=$1 rc=$2 part
  part=${pid_part[$pid]}
  unset "pid_part[$pid]"
  if [ $rc -eq 0 ]; then
    echo "== $part: passed in $(elapsed "${part_start[$part]}") s ($(grep -E 'tests passed|rows pass' "$logs/$part.log" | tail -n 1))"
  else
    echo "== $part: FAILED after $(elapsed "${part_start[$part]}") s; the end of $logs/$part.log:"
    tail -n 80 "$logs/$part.log"
    failed_parts+=("$part")
  fi
}
wait_one() {  # waits for the next part to end and reports it
  local done_pid='' rc=0
  wait -n -p done_pid "${!pid_part[@]}" || rc=$?
  [ -n "$done_pid" ] || { echo "test.sh: lost track of the running parts" >&2; exit 1; }
  finish "$done_pid" "$rc"
}
for part in "${PARTS[@]}"; do
  while [ ${#pid_part[@]} -ge "$lanes" ]; do
    wait_one
  done
  [ ${#failed_parts[@]} -eq 0 ] || break
  echo "== $part: $(part_command "$part") (log: $logs/$part.log)"
  part_start[$part]=$(date +%s.%N)
  # shellcheck disable=SC2046
  $(part_command "$part") >"$logs/$part.log" 2>&1 &
  pid_part[$!]=$part
done
while [ ${#pid_part[@]} -gt 0 ]; do
  wait_one
done
[ ${#failed_parts[@]} -eq 0 ] || { echo "test.sh: failed: ${failed_parts[*]}" >&2; exit 1; }

# The Windows ZIPs, from the MinGW builds of the matrix (the .deb and the
# install are checked by the default workflow's ctest run, label package).
echo "== the Windows packages: bash scripts/package.sh"
t=$(date +%s.%N)
bash scripts/package.sh
echo "== the Windows packages: $(elapsed "$t") s; everything: $(elapsed "$t_start") s"
