#!/usr/bin/env bash
# The tables of the Windows DLLs (objdump -p), as a Windows host sees them.
#   bash scripts/check-dlls.sh [BUILD_DIR...]     (default: build/mingw-x86 build/mingw-x64)
# Build them first: bash scripts/platform-matrix.sh mingw-x86 (and mingw-x64),
# whose ctest runs this script for its own folder.
#
# For each build folder:
#   dq_current_block.dll  exports exactly simuser (64-bit) or ?simuser@@YAXNNPAN0@Z (32-bit)
#   dq_controller.dll     exports exactly the dq_controller_* functions of dq_controller.h
#   (the same for the other sine and cosine variant beside them, dq_current_block_exact.dll
#   and dq_controller_exact.dll, or _libm in an exact build)
#   both                  import from KERNEL32.dll and msvcrt.dll only, and no maths
#                         function from msvcrt.dll (sin and cos are MinGW-w64's, linked in)
#   32-bit                the block's own code (its exact sine and cosine included) does
#                         its arithmetic in SSE2: its objects use the x87 unit only to move
#                         doubles, to convert doubles to 64-bit integers, and to save and set
#                         its control and status words (the floating-point guard)
# OBJDUMP: a MinGW-w64 objdump (default: the one that matches each DLL).
set -euo pipefail
cd "$(dirname "$0")/.."
dirs=("$@")
[ ${#dirs[@]} -gt 0 ] || dirs=(build/mingw-x86 build/mingw-x64)
fail() { echo "check-dlls: $*" >&2; exit 1; }

CONTROLLER_EXPORTS="dq_controller_create dq_controller_destroy dq_controller_reset dq_controller_run dq_controller_step dq_controller_version"
# x87 instructions that do no arithmetic: moves of doubles, the guard's
# control and status words and environment, and fistpll, a double's
# conversion to a 64-bit integer (32-bit x86 has no SSE2 instruction for it;
# gcc loads a truncating control word around it, and the integer is exact
# whatever the precision control).
X87_ALLOWED='fldl?|fstpl?|fstl|fnstcw|fldcw|fnstsw|fnclex|fnstenv|fldenv|fistpll'

machine_of() {  # PE machine field: 014c i386, 8664 x86-64
  local pe
  pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  od -An -tx2 -j$((pe + 4)) -N2 "$1" | tr -d ' '
}

exports_of() { awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && NF == 0 {on=0} on {print $NF}' <<<"$1" | sort; }

check_tables() {  # label objdump dll expected-exports...
  local label=$1 objdump=$2 dll=$3; shift 3
  local table exports expected imports crt_maths
  [ -f "$dll" ] || fail "$dll is missing (build it with: bash scripts/platform-matrix.sh $label)"
  table=$("$objdump" -p "$dll")
  exports=$(exports_of "$table")
  expected=$(printf '%s\n' "$@" | sort)
  imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$table" | sort -u | tr '\n' ' ')
  echo "$label: $(basename "$dll"): exports [$(echo $exports)], imports [${imports% }]"
  [ "$exports" = "$expected" ] || fail "$dll must export exactly [$(echo $expected)]"
  [ "${imports% }" = "kernel32.dll msvcrt.dll" ] || fail "$dll imports more than KERNEL32 and msvcrt"
  crt_maths=$(awk '/DLL Name: msvcrt.dll/ {on=1; next} /DLL Name:/ {on=0} on && NF >= 3 {print $3}' <<<"$table" |
              grep -xE '_?(sin|cos|sincos|sqrt|tan|atan2?|exp|log|pow)' || true)
  [ -z "$crt_maths" ] || fail "$dll takes maths functions from msvcrt.dll: $crt_maths"
}

for dir in "${dirs[@]}"; do
  block=$dir/dq_current_block.dll
  [ -f "$block" ] || fail "$block is missing (build it with: bash scripts/platform-matrix.sh mingw-x86 or mingw-x64)"
  case "$(machine_of "$block")" in
    014c) arch=x86 triple=i686-w64-mingw32 simuser='?simuser@@YAXNNPAN0@Z' ;;
    8664) arch=x64 triple=x86_64-w64-mingw32 simuser=simuser ;;
    *) fail "$block is not an x86 or x86-64 Windows DLL" ;;
  esac
  objdump=${OBJDUMP:-$triple-objdump}
  command -v "$objdump" >/dev/null || fail "$objdump is missing (install it with: bash scripts/install-deps.sh cross)"
  # The build's sine and cosine variant, and the other one built beside it.
  variant=$(sed -n 's/^DQ_SINCOS:[A-Z]*=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
  [ "${variant:-libm}" = exact ] && other=libm || other=exact
  for suffix in "" "_$other"; do
    check_tables "mingw-$arch" "$objdump" "$dir/dq_current_block$suffix.dll" "$simuser"
    # shellcheck disable=SC2086
    check_tables "mingw-$arch" "$objdump" "$dir/dq_controller$suffix.dll" $CONTROLLER_EXPORTS
  done
  if [ $arch = x86 ]; then
    # The block, the re-entrant library (both variants) and the block's own sine and cosine.
    objects=$(find "$dir/block/CMakeFiles/dq_current_block.dir" "$dir/block/CMakeFiles/dq_current_block_$other.dir" \
                   "$dir/controller/CMakeFiles/dq_controller.dir" "$dir/controller/CMakeFiles/dq_controller_$other.dir" \
                   "$dir/control/CMakeFiles/dq_exact_sine_cosine.dir" -name '*.obj')
    [ -n "$objects" ] || fail "no object files of the 32-bit block under $dir"
    # shellcheck disable=SC2086
    x87=$("$objdump" -d $objects | awk -F'\t' 'NF >= 3 { split($3, w, " "); print w[1] }' |
          grep -E '^f' | grep -vxE "$X87_ALLOWED" || true)
    [ -z "$x87" ] || { echo "$x87" | sort | uniq -c >&2; fail "x87 arithmetic in the 32-bit block ($dir)"; }
    echo "mingw-$arch: the block's objects use no x87 arithmetic (SSE2 only)"
  fi
done
