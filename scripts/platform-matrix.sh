#!/usr/bin/env bash
# The block's platform table: every row rebuilt and checked.
#   bash scripts/platform-matrix.sh [ROW...]      (default: every row)
#   bash scripts/platform-matrix.sh --list        the rows, one a line
#
# The rows are the lines of tests/platform/rows.txt (a compiler or a
# toolchain and its flags); this script configures each in build/ROW, builds
# it and runs its checks (tests/platform) in both sine and cosine variants:
# the build's own (libm) and the other one (exact) built beside it, so no
# variant is built twice. The checks: the library tables (exports, imports,
# no fused multiply-add; the Windows DLLs through scripts/check-dlls.sh), the
# worked sequence bit for bit, the digest of the long call sequence against
# the pinned one (tests/platform/digests.txt), the floating-point modes a
# host may set and their control. The aarch64 rows run under qemu-user,
# mingw-x86 and mingw-x64 under Wine. The rows run in parallel, at most nproc
# at a time, each with one build job.
#
# Then, across rows: both Windows DLLs give the same outputs, and with the
# libm sine and cosine (MinGW-w64's x87 fsincos, which depends on the
# processor) they differ from Linux (gcc-O2) by at most 1e-6 relative.
#
# Builds go to build/ROW, logs to build/matrix-logs, JUnit results to
# build/test-results/ROW.xml, the Wine prefix to build/wine-prefix. With
# CI=true a missing tool fails the run; otherwise its rows are skipped with a
# message.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
# New build trees with Ninja where it is installed (a tree keeps the
# generator it was made with).
if [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null 2>&1; then
  export CMAKE_GENERATOR=Ninja
fi
logs=build/matrix-logs
results=build/test-results
t_start=$(date +%s.%N)

# Windows results may differ from Linux only through the maths library's sine
# and cosine (last-bit differences that the closed loop carries on). Measured:
# at most 1e-9 relative, on values near zero; this bound catches a broken
# build (wrong calling convention, lost precision) with a wide margin.
WINDOWS_MAX_RELATIVE=1e-6
REFERENCE_ROW=gcc-O2

elapsed() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }
fail() { echo "platform-matrix: $*" >&2; exit 1; }
have() { command -v "$1" >/dev/null 2>&1 || [ -x "/usr/lib/wine/$1" ]; }

table=tests/platform/rows.txt
# row|build|flags|what, one a line, from the table without its comments.
mapfile -t table_lines < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$table" |
                           awk -F'|' '{ for (i = 1; i <= NF; i++) gsub(/^[ \t]+|[ \t]+$/, "", $i);
                                        print $1 "|" $2 "|" $3 "|" $4 }')
[ ${#table_lines[@]} -gt 0 ] || fail "no rows in $table"
all_rows=()
for line in "${table_lines[@]}"; do
  IFS='|' read -r r build flags what <<<"$line"
  [[ "$r" =~ ^[A-Za-z0-9][A-Za-z0-9-]*$ ]] && [ -n "$build" ] && [ -n "$flags" ] && [ -n "$what" ] ||
    fail "$table: not a 'row | build | flags | what' line: $line"
  all_rows+=("$r")
done
row_field() {  # row field-number -> that field of the row's line
  local line
  for line in "${table_lines[@]}"; do
    [ "${line%%|*}" = "$1" ] && { cut -d'|' -f"$2" <<<"$line"; return 0; }
  done
  return 1
}
if [ "${1:-}" = --list ]; then
  for r in "${all_rows[@]}"; do printf '%-16s %s\n' "$r" "$(row_field "$r" 4)"; done
  exit 0
fi
rows=("$@")
[ ${#rows[@]} -gt 0 ] || rows=("${all_rows[@]}")
for r in "${rows[@]}"; do
  printf '%s\n' "${all_rows[@]}" | grep -qx -- "$r" || fail "no row '$r' (rows: ${all_rows[*]})"
done

bash scripts/install-deps.sh cross || [ "${CI:-}" != true ] || fail "cannot install the cross tools"
mkdir -p "$logs" "$results"

tools_of() {  # row -> the tools it needs
  case "$(row_field "$1" 2)" in
    gcc) echo gcc g++ ;;
    clang) echo clang clang++ ;;
    aarch64) echo aarch64-linux-gnu-g++ aarch64-linux-gnu-objdump qemu-aarch64 ;;
    preset:mingw-x86) echo i686-w64-mingw32-g++ i686-w64-mingw32-objdump wine64 wine ;;
    preset:mingw-x64) echo x86_64-w64-mingw32-g++ x86_64-w64-mingw32-objdump wine64 ;;
  esac
}
runnable=()
for r in "${rows[@]}"; do
  missing=""
  for tool in $(tools_of "$r"); do have "$tool" || missing+=" $tool"; done
  if [ -z "$missing" ]; then
    runnable+=("$r")
  elif [ "${CI:-}" = true ]; then
    fail "row $r needs$missing (install with: bash scripts/install-deps.sh cross)"
  else
    echo "platform-matrix: row $r needs$missing: SKIPPING it" >&2
  fi
done
[ ${#runnable[@]} -gt 0 ] || fail "no row can run here"

# ---- the Wine prefix: created in the background while the rows build --------
wine_pid=
stop_wine() {
  local server
  server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
  [ -x "$server" ] && [ -d build/wine-prefix ] && WINEPREFIX=$PWD/build/wine-prefix "$server" -k 2>/dev/null || true
}
if printf '%s\n' "${runnable[@]}" | grep -q '^mingw-'; then
  trap stop_wine EXIT
  [ -f build/wine-prefix/system.reg ] && prefix_was=existing || prefix_was=new
  (
    t=$(date +%s.%N)
    bash scripts/wine-run.sh --prefix >"$logs/wine-prefix.log" 2>&1
    elapsed "$t" >"$logs/wine-prefix.seconds"
  ) &
  wine_pid=$!
fi

# ---- every row: configure, build, check --------------------------------------
# The configuration of a row: its compiler or toolchain, its flags, the block
# libraries, dq_trajectory and their checks only.
configure_row() {  # row
  local r=$1 build flags link=() word
  build=$(row_field "$r" 2)
  flags=$(row_field "$r" 3)
  if [[ "$build" == preset:* ]]; then
    cmake --preset "${build#preset:}"
    return
  fi
  local args=(-S . -B "build/$r" -DCMAKE_BUILD_TYPE=None -DDQ_SINCOS=libm -DDQ_CHECK_BOTH_VARIANTS=ON -DDQ_BUILD_TRAJECTORY=ON
              -DDQ_BUILD_TESTS=OFF -DDQ_BUILD_BENCH=OFF -DDQ_BUILD_HOST=OFF -DDQ_BUILD_FMU=OFF
              -DDQ_BUILD_PYTHON=OFF -DDQ_BUILD_SINCOS_CHECK=OFF
              "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags")
  case "$build" in
    gcc) args+=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++) ;;
    clang) args+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
    aarch64) args+=("-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/toolchains/aarch64-linux-gnu.cmake") ;;
    *) fail "$table: row $r: build '$build' is none of gcc, clang, aarch64, preset:NAME" ;;
  esac
  for word in $flags; do
    case "$word" in -fsanitize=*|-shared-libsan) link+=("$word") ;; esac
  done
  if [ ${#link[@]} -gt 0 ]; then
    args+=("-DCMAKE_SHARED_LINKER_FLAGS=${link[*]}" "-DCMAKE_EXE_LINKER_FLAGS=${link[*]}")
  fi
  cmake "${args[@]}"
}
run_row() {  # row: configure, build and check, one job
  local r=$1
  configure_row "$r" &&
    cmake --build "build/$r" -j 1 &&
    ctest --test-dir "build/$r" -j 1 --output-on-failure --output-junit "$PWD/$results/$r.xml"
}
t_rows=$(date +%s.%N)
throttle() { while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done; }
pids=()
for r in "${runnable[@]}"; do
  throttle
  rm -f "$results/$r.xml"
  # A row's tree is built by one at a time: the FMU assembly and the Windows
  # packages build the MinGW trees too, under the same lock.
  (
    exec 8>"build/.$r.lock"
    flock 8
    run_row "$r"
  ) >"$logs/$r.log" 2>&1 &
  pids+=($!)
done
status=0
failed_rows=()
for i in "${!pids[@]}"; do
  r=${runnable[$i]}
  if ! wait "${pids[$i]}"; then
    status=1; failed_rows+=("$r")
  elif grep -q 'warning:' "$logs/$r.log"; then
    grep -A3 'warning:' "$logs/$r.log" >&2
    echo "platform-matrix: row $r has compiler warnings" >&2
    status=1; failed_rows+=("$r")
  fi
done
if [ -n "$wine_pid" ]; then
  wait "$wine_pid" || { cat "$logs/wine-prefix.log" >&2; fail "creating the Wine prefix failed"; }
fi
echo "== rows: ${#runnable[@]} built and checked in $(elapsed "$t_rows") s"

junit_field() {  # file field -> the number in the testsuite header
  sed -n "s/^[[:space:]]*$2=\"\([0-9]*\)\".*/\1/p" "$1" | head -n 1
}
printf '%-16s %-18s %-18s %s\n' row 'libm digest' 'exact digest' checks
digest_of() {  # JUnit file, test name -> the digest that test printed
  awk -v name="$2" '/<testcase / { on = index($0, "name=\"" name "\"") > 0 } on && /digest: [0-9a-f]/ {
         sub(/.*digest: /, ""); print substr($0, 1, 16); exit }' "$1"
}
for r in "${runnable[@]}"; do
  xml=$results/$r.xml
  libm=none exact=none checks="no results"
  if [ -f "$xml" ]; then
    libm=$(digest_of "$xml" trajectory.libm.pinned_digest)
    exact=$(digest_of "$xml" trajectory.exact.pinned_digest)
    checks="$(junit_field "$xml" tests) run, $(junit_field "$xml" failures) failed, $(junit_field "$xml" skipped) skipped"
  fi
  printf '%-16s %-18s %-18s %s\n' "$r" "${libm:-not pinned}" "${exact:-not pinned}" "$checks"
done

trajectory_of() {  # row -> the command that runs its dq_trajectory
  case "$1" in
    aarch64-*) echo "qemu-aarch64 -L /usr/aarch64-linux-gnu build/$1/tools/trajectory/dq_trajectory" ;;
    clang-sanitize*) echo "env LD_LIBRARY_PATH=$(clang -print-runtime-dir) build/$1/tools/trajectory/dq_trajectory" ;;
    *) echo "build/$1/tools/trajectory/dq_trajectory" ;;
  esac
}
explain_difference() {  # row: where its outputs differ from the reference row's, slot by slot
  local r=$1 ref=build/$REFERENCE_ROW
  [ -x "$ref/tools/trajectory/dq_trajectory" ] || return 0
  # shellcheck disable=SC2046
  $(trajectory_of "$REFERENCE_ROW") --dump "$ref/trajectory.bin" "$ref/libdq_current_block.so" >/dev/null &&
    $(trajectory_of "$r") --dump "build/$r/trajectory.bin" "build/$r/libdq_current_block.so" >/dev/null &&
    $(trajectory_of "$REFERENCE_ROW") --compare "$ref/trajectory.bin" "build/$r/trajectory.bin" >&2 || true
}
for r in "${failed_rows[@]}"; do
  echo "---- row $r failed; the end of $logs/$r.log:" >&2
  tail -n 60 "$logs/$r.log" >&2
  if [[ "$r" != mingw-* ]] && [ "$r" != "$REFERENCE_ROW" ] && grep -q 'the pinned digest' "$logs/$r.log"; then
    echo "---- row $r against $REFERENCE_ROW:" >&2
    explain_difference "$r"
  fi
done
[ $status -eq 0 ] || fail "rows failed: ${failed_rows[*]}"

# ---- Windows against Linux ----------------------------------------------------
if [ -d build/mingw-x86 ] && [ -d build/mingw-x64 ] &&
   printf '%s\n' "${runnable[@]}" | grep -qx mingw-x86 && printf '%s\n' "${runnable[@]}" | grep -qx mingw-x64; then
  t_wine=$(date +%s.%N)
  for arch in x86 x64; do
    bash scripts/wine-run.sh "build/mingw-$arch/tools/trajectory/dq_trajectory.exe" \
      --dump "build/mingw-$arch/trajectory.bin" "build/mingw-$arch/dq_current_block.dll" \
      >"$logs/run-mingw-$arch.log" 2>&1 &
  done
  wait -n || { cat "$logs"/run-mingw-*.log >&2; fail "a Wine run failed"; }
  wait -n || { cat "$logs"/run-mingw-*.log >&2; fail "a Wine run failed"; }
  d32=$(sed -n 's/^digest: //p' "$logs/run-mingw-x86.log")
  d64=$(sed -n 's/^digest: //p' "$logs/run-mingw-x64.log")
  # Both DLLs link the same sine and cosine, so they must agree to the bit;
  # x87 precision in the 32-bit build would show here.
  [ -n "$d32" ] && [ "$d32" = "$d64" ] || fail "the 32-bit and 64-bit DLLs give different outputs ($d32, $d64)"
  echo "== mingw-x86 and mingw-x64 give the same outputs (digest $d32)"
  windows_variant=$(sed -n 's/^DQ_SINCOS:[A-Z]*=//p' build/mingw-x64/CMakeCache.txt)
  ref=build/$REFERENCE_ROW
  if [ "${windows_variant:-libm}" = libm ] && [ -x "$ref/tools/trajectory/dq_trajectory" ]; then
    "$ref/tools/trajectory/dq_trajectory" --dump "$ref/trajectory.bin" "$ref/libdq_current_block.so" >/dev/null
    echo "== Windows against Linux ($REFERENCE_ROW), libm sine and cosine, per output slot:"
    "$ref/tools/trajectory/dq_trajectory" --compare "$ref/trajectory.bin" build/mingw-x64/trajectory.bin \
      --max-relative "$WINDOWS_MAX_RELATIVE" | tee "$logs/compare-windows.log"
  fi
  echo "== Wine runs: $(elapsed "$t_wine") s (both DLLs, in parallel)"
fi

[ -z "$wine_pid" ] ||
  echo "== Wine prefix ($prefix_was): $(cat "$logs/wine-prefix.seconds") s, in the background of the builds"
echo "== platform matrix: ${#runnable[@]} rows pass, in $(elapsed "$t_start") s"
