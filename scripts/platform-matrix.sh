#!/usr/bin/env bash
# The block's platform matrix: the same outputs everywhere we claim them.
#   bash scripts/platform-matrix.sh
#
# 1. Linux, bit for bit: builds the block and tools/trajectory with gcc and
#    clang at -O0, -O2, -O3, -O3 -march=haswell -ffp-contract=fast, with
#    address and undefined-behaviour sanitizers (gcc and clang), and for aarch64
#    (g++-aarch64-linux-gnu, run under qemu-user). Every configuration must
#    pass the worked sequence and give the reference digest (gcc -O2) of the
#    long call sequence.
# 2. Windows, cross-built with MinGW-w64 (presets mingw-x86, mingw-x64): the
#    export and import tables of dq_current_block.dll (objdump -p), SSE2-only
#    arithmetic in the 32-bit objects, then under Wine the worked sequence and
#    the long sequence, compared slot by slot with the Linux reference.
#
# Builds go to build/matrix-*, build/mingw-x86, build/mingw-x64 and the Wine
# prefix to build/wine-prefix. With CI=true a missing tool fails the run;
# otherwise the part that needs it is skipped with a message.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
logs=build/matrix-logs
mkdir -p "$logs"
t_start=$(date +%s.%N)

# Windows results may differ from Linux only through the maths library's sine
# and cosine (last-bit differences that the closed loop carries on). Measured:
# at most 1e-9 relative, on values near zero; this bound catches a broken
# build (wrong calling convention, lost precision) with a wide margin.
WINDOWS_MAX_RELATIVE=1e-6

elapsed() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }
fail() { echo "platform-matrix: $*" >&2; exit 1; }

bash scripts/install-deps.sh cross || [ "${CI:-}" != true ] || fail "cannot install the cross tools"

missing_tool() {
  if [ "${CI:-}" = true ]; then
    fail "$1 is missing (install it with: bash scripts/install-deps.sh cross)"
  fi
  echo "platform-matrix: $1 is missing: SKIPPING $2" >&2
}

have() { command -v "$1" >/dev/null 2>&1; }
wine64_bin=$(command -v wine64 || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; } || true)
wine32_bin=$(command -v wine || { [ -x /usr/lib/wine/wine ] && echo /usr/lib/wine/wine; } || true)
wineserver_bin=$(command -v wineserver || { [ -x /usr/lib/wine/wineserver ] && echo /usr/lib/wine/wineserver; } || true)

# name | toolchain file (or -) | compiler | flags
linux_configs=(
  "gcc-O0|-|gcc|-O0"
  "gcc-O2|-|gcc|-O2"
  "gcc-O3|-|gcc|-O3"
  "gcc-haswell|-|gcc|-O3 -march=haswell -ffp-contract=fast"
  "gcc-sanitize|-|gcc|-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all"
  "clang-O0|-|clang|-O0"
  "clang-O2|-|clang|-O2"
  "clang-O3|-|clang|-O3"
  "clang-sanitize|-|clang|-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all -shared-libsan"
  "clang-haswell|-|clang|-O3 -march=haswell -ffp-contract=fast"
  "aarch64-O2|cmake/toolchains/aarch64-linux-gnu.cmake|aarch64-linux-gnu-g++|-O2"
  "aarch64-O3|cmake/toolchains/aarch64-linux-gnu.cmake|aarch64-linux-gnu-g++|-O3 -ffp-contract=fast"
)
reference=gcc-O2

run_linux=1
for tool in gcc g++ clang clang++ aarch64-linux-gnu-g++ qemu-aarch64 cmake; do
  have "$tool" || { missing_tool "$tool" "the Linux matrix"; run_linux=0; }
done
run_windows=1
for tool in i686-w64-mingw32-g++ x86_64-w64-mingw32-g++ i686-w64-mingw32-objdump x86_64-w64-mingw32-objdump; do
  have "$tool" || { missing_tool "$tool" "the Windows builds"; run_windows=0; }
done
[ -n "$wine64_bin" ] || { missing_tool wine64 "the Wine runs"; run_windows=0; }
[ -n "$wine32_bin" ] || { missing_tool "wine (wine32)" "the Wine runs"; run_windows=0; }
[ $run_linux -eq 1 ] || fail "the Linux reference build cannot run without its compilers"

# ---- Wine prefix: created in the background while everything builds --------
export WINEPREFIX="$root/build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine_pid=
stop_wine() { [ -n "$wineserver_bin" ] && [ -d "$WINEPREFIX" ] && "$wineserver_bin" -k 2>/dev/null || true; }
if [ $run_windows -eq 1 ]; then
  trap stop_wine EXIT
  t_wine_prefix=$(date +%s.%N)
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    "$wine64_bin" wineboot --init >"$logs/wineboot.log" 2>&1 &
    wine_pid=$!
  fi
fi

# ---- builds: every configuration in parallel ---------------------------------
build_one() {  # name toolchain compiler flags [extra cmake args...]
  local name=$1 toolchain=$2 compiler=$3 flags=$4; shift 4
  local dir=build/matrix-$name args=(-DCMAKE_BUILD_TYPE=None -DDQ_BUILD_TESTS=OFF -DDQ_BUILD_BENCH=OFF -DDQ_BUILD_HOST=OFF)
  if [ "$toolchain" != - ]; then
    args+=("-DCMAKE_TOOLCHAIN_FILE=$root/$toolchain")
  else
    case "$compiler" in
      gcc) args+=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++) ;;
      clang) args+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
    esac
  fi
  case "$flags" in
    *-fsanitize=*)
      # clang keeps its sanitizer runtimes out of shared libraries unless they
      # link the shared runtime, which the block's --no-undefined needs.
      local sanlink="-fsanitize=address,undefined"
      [ "$compiler" = clang ] && sanlink+=" -shared-libsan"
      args+=("-DCMAKE_EXE_LINKER_FLAGS=$sanlink" "-DCMAKE_SHARED_LINKER_FLAGS=$sanlink") ;;
  esac
  {
    cmake -S . -B "$dir" "${args[@]}" "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" "$@" &&
    cmake --build "$dir" --target dq_trajectory -j 1
  } >"$logs/build-$name.log" 2>&1
}

t_build=$(date +%s.%N)
pids=(); names=()
throttle() { while [ "$(jobs -rp | wc -l)" -ge $((jobs + 1)) ]; do wait -n || true; done; }
for c in "${linux_configs[@]}"; do
  IFS='|' read -r name toolchain compiler flags <<<"$c"
  throttle
  build_one "$name" "$toolchain" "$compiler" "$flags" & pids+=($!); names+=("$name")
done
if [ $run_windows -eq 1 ]; then
  for arch in x86 x64; do
    throttle
    { cmake --preset "mingw-$arch" && cmake --build --preset "mingw-$arch" -j 1; } >"$logs/build-mingw-$arch.log" 2>&1 &
    pids+=($!); names+=("mingw-$arch")
  done
fi
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    tail -n 40 "$logs/build-${names[$i]}.log" >&2
    fail "build ${names[$i]} failed (log: $logs/build-${names[$i]}.log)"
  fi
  if grep -q 'warning:' "$logs/build-${names[$i]}.log"; then
    grep -A3 'warning:' "$logs/build-${names[$i]}.log" >&2
    fail "build ${names[$i]} has compiler warnings"
  fi
done
echo "== builds: ${#names[@]} configurations in $(elapsed "$t_build") s"

# ---- Linux: worked sequence and digest of every configuration ----------------
t_linux=$(date +%s.%N)
trajectory_cmd() {  # name -> command prefix that runs that configuration's dq_trajectory
  local dir=build/matrix-$1
  case "$1" in
    aarch64-*) echo "qemu-aarch64 -L /usr/aarch64-linux-gnu $dir/tools/trajectory/dq_trajectory" ;;
    clang-sanitize) echo "env LD_LIBRARY_PATH=$(clang -print-runtime-dir) $dir/tools/trajectory/dq_trajectory" ;;
    *) echo "$dir/tools/trajectory/dq_trajectory" ;;
  esac
}
reference_record=build/matrix-$reference/trajectory.bin
pids=()
for c in "${linux_configs[@]}"; do
  IFS='|' read -r name _ _ _ <<<"$c"
  extra=()
  [ "$name" = "$reference" ] && extra=(--dump "$reference_record")
  throttle
  # shellcheck disable=SC2046
  $(trajectory_cmd "$name") --check "${extra[@]}" "build/matrix-$name/libdq_current_block.so" \
    >"$logs/run-$name.log" 2>&1 & pids+=($!)
done
status=0
for i in "${!pids[@]}"; do wait "${pids[$i]}" || status=1; done
ref_digest=$(sed -n 's/^digest: //p' "$logs/run-$reference.log")
[ -n "$ref_digest" ] || { cat "$logs/run-$reference.log" >&2; fail "the reference run gave no digest"; }
printf '%-16s %-18s %s\n' configuration digest result
for c in "${linux_configs[@]}"; do
  IFS='|' read -r name _ _ flags <<<"$c"
  digest=$(sed -n 's/^digest: //p' "$logs/run-$name.log")
  worked=$(grep -q '^worked sequence: .*all equal' "$logs/run-$name.log" && echo ok || echo FAILED)
  if [ "$digest" = "$ref_digest" ] && [ "$worked" = ok ]; then
    result="bit-identical (worked sequence ok)"
  else
    result="DIFFERS (worked sequence $worked)"; status=1
    cat "$logs/run-$name.log" >&2
    if [ -n "$digest" ]; then
      $(trajectory_cmd "$name") --dump "build/matrix-$name/trajectory.bin" "build/matrix-$name/libdq_current_block.so" >/dev/null
      $(trajectory_cmd "$reference") --compare "$reference_record" "build/matrix-$name/trajectory.bin" >&2 || true
    fi
  fi
  printf '%-16s %-18s %s\n' "$name" "${digest:-none}" "$result"
done
# The contraction guard on aarch64: not one fused multiply-add in the block.
for name in aarch64-O2 aarch64-O3; do
  fused=$(aarch64-linux-gnu-objdump -d "build/matrix-$name/libdq_current_block.so" | grep -cE '\sfn?m(add|sub)\s' || true)
  echo "$name: fused multiply-add instructions in the block: $fused"
  [ "$fused" -eq 0 ] || status=1
done
[ $status -eq 0 ] || fail "the Linux configurations do not all give the reference outputs"
echo "== Linux matrix: ${#linux_configs[@]} configurations bit-identical, digest $ref_digest ($(elapsed "$t_linux") s to run)"

# ---- Windows: export and import tables, then Wine ----------------------------
if [ $run_windows -eq 1 ]; then
  check_dll() {  # arch objdump expected-export
    local arch=$1 objdump=$2 expected=$3 dll=build/mingw-$1/dq_current_block.dll
    local table exports imports crt_maths
    table=$("$objdump" -p "$dll")
    exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && NF == 0 {on=0} on {print $NF}' <<<"$table")
    imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$table" | sort -u | tr '\n' ' ')
    echo "mingw-$arch: exports [$(tr '\n' ' ' <<<"$exports" | sed 's/ $//')], imports [${imports% }]"
    [ "$exports" = "$expected" ] || fail "mingw-$arch must export exactly '$expected'"
    [ "${imports% }" = "kernel32.dll msvcrt.dll" ] || fail "mingw-$arch imports more than KERNEL32 and msvcrt"
    # sin, cos and sqrt come from the statically linked MinGW-w64 maths
    # library, not from the C runtime DLL (whose Wine build is not Windows').
    crt_maths=$(awk '/DLL Name: msvcrt.dll/ {on=1; next} /DLL Name:/ {on=0} on && NF >= 3 {print $3}' <<<"$table" |
                grep -xE '_?(sin|cos|sincos|sqrt|tan|atan2?|exp|log|pow)' || true)
    [ -z "$crt_maths" ] || fail "mingw-$arch takes maths functions from msvcrt.dll: $crt_maths"
  }
  check_dll x86 i686-w64-mingw32-objdump '?simuser@@YAXNNPAN0@Z'
  check_dll x64 x86_64-w64-mingw32-objdump simuser
  # 32-bit: the block's own code does its arithmetic in SSE2; the x87 unit
  # only moves doubles (the calling convention returns them in st(0)).
  x87=$(find build/mingw-x86/block/CMakeFiles/dq_current_block.dir -name '*.obj' -exec i686-w64-mingw32-objdump -d {} + |
        awk -F'\t' 'NF >= 3 { split($3, w, " "); print w[1] }' | grep -E '^f' | grep -vxE 'fldl?|fstpl?|fstl' || true)
  [ -z "$x87" ] || { echo "$x87" >&2; fail "x87 arithmetic in the 32-bit block"; }
  echo "mingw-x86: block objects use no x87 arithmetic (SSE2 only)"

  if [ -n "$wine_pid" ]; then
    wait "$wine_pid" || { cat "$logs/wineboot.log" >&2; fail "creating the Wine prefix failed"; }
    echo "== Wine prefix created in $(elapsed "$t_wine_prefix") s (in the background of the builds)"
  fi
  t_wine=$(date +%s.%N)
  "$wine64_bin" build/mingw-x64/tools/trajectory/dq_trajectory.exe --check --dump build/mingw-x64/trajectory.bin \
    build/mingw-x64/dq_current_block.dll >"$logs/run-mingw-x64.log" 2>&1 &
  p64=$!
  "$wine32_bin" build/mingw-x86/tools/trajectory/dq_trajectory.exe --check --dump build/mingw-x86/trajectory.bin \
    build/mingw-x86/dq_current_block.dll >"$logs/run-mingw-x86.log" 2>&1 &
  p32=$!
  wait $p64 || { cat "$logs/run-mingw-x64.log" >&2; fail "mingw-x64 under Wine failed"; }
  wait $p32 || { cat "$logs/run-mingw-x86.log" >&2; fail "mingw-x86 under Wine failed"; }
  wine_time=$(elapsed "$t_wine")
  for arch in x86 x64; do
    sed "s/^/mingw-$arch (Wine): /" "$logs/run-mingw-$arch.log" | grep -vE 'outputs written|^[^:]*: wine: '
  done
  d32=$(sed -n 's/^digest: //p' "$logs/run-mingw-x86.log")
  d64=$(sed -n 's/^digest: //p' "$logs/run-mingw-x64.log")
  # Both DLLs link the same sine and cosine, so they must agree with each
  # other to the bit; x87 precision in the 32-bit build would show here.
  [ "$d32" = "$d64" ] || fail "the 32-bit and 64-bit Windows DLLs give different outputs ($d32, $d64)"
  echo "== Windows against Linux ($reference), per output slot:"
  ref_tool=$(trajectory_cmd "$reference")
  $ref_tool --compare "$reference_record" build/mingw-x64/trajectory.bin --max-relative "$WINDOWS_MAX_RELATIVE" |
    tee "$logs/compare-windows.log"
  echo "== Wine runs: $wine_time s (both DLLs, in parallel)"
fi

echo "== platform matrix done in $(elapsed "$t_start") s"
