#!/usr/bin/env bash
# Builds fmusim, the FMI project's reference simulator, for the FMU tests:
# SHARED/tools/fmusim/build.sh OUTDIR (as root it installs Debian's libxml2,
# minizip, zlib and SUNDIALS packages it needs). A build newer than every
# file of its sources is kept.
#   build_fmusim.sh SHARED OUTDIR
# Exit 0: OUTDIR/fmusim is ready. Without CI=true, a missing SHARED or a
# failed build is a skip: exit 77, the reason in OUTDIR/skipped.txt, which
# the tests that need fmusim report. With CI=true both are failures.
set -uo pipefail
shared=${1:?usage: build_fmusim.sh SHARED OUTDIR}
out=${2:?usage: build_fmusim.sh SHARED OUTDIR}
mkdir -p "$out"
rm -f "$out/skipped.txt"

skip_or_fail() {
  rm -f "$out/fmusim"  # no stale build for the tests to find
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $1" >&2
    exit 1
  fi
  echo "$1" >"$out/skipped.txt"
  echo "SKIPPED: $1"
  exit 77
}

script=$shared/tools/fmusim/build.sh
[ -f "$script" ] || skip_or_fail "fmusim's sources are missing: no $script (set the cache variable DQ_SHARED_DIR to the shared folder)"

if [ -x "$out/fmusim" ] && [ -z "$(find "$shared/tools/fmusim" -type f -newer "$out/fmusim" -print -quit)" ]; then
  echo "fmusim is up to date: $("$out/fmusim" --version)"
  exit 0
fi
rm -f "$out/fmusim"
if ! bash "$script" "$out" >"$out/build.log" 2>&1; then
  tail -n 20 "$out/build.log"
  rm -f "$out/fmusim"
  skip_or_fail "building fmusim failed (log: $out/build.log; its packages: bash scripts/install-deps.sh fmu)"
fi
echo "built $("$out/fmusim" --version)"
