#!/usr/bin/env bash
# Every binary inside both FMUs, one trajectory, the same bits: x86_64-linux,
# x86_64-windows and x86-windows of the FMI 3.0 FMU, linux64, win64 and win32
# of the FMI 2.0 FMU.
#   1. the Windows binaries' export tables (objdump -p) hold exactly the FMI
#      functions of their version, their imports only KERNEL32 and msvcrt (no
#      maths from the C runtime DLL);
#   2. the exact variant of the simuser library of each platform (Linux; the
#      DLLs of the MinGW trees under Wine) gives the pinned digest of the
#      exact variant (dq_trajectory --expect-digest, tests/platform/digests.txt);
#   3. dq_fmu_harness loads each binary as an importer does (natively on
#      Linux, under Wine for the DLLs) and steps the closed-loop trajectory
#      through the FMI functions: every output has the bits of that platform's
#      exact libraries and of the Linux reference (tests/fmu/windows/harness.cpp
#      for the rest); the six runs print the same digest of their outputs.
# The harness and the exact libraries for Windows come from the MinGW presets'
# build trees (SOURCE/build/mingw-*), the Wine prefix is SOURCE/build/wine-prefix
# (as scripts/platform-matrix.sh has it).
#   check_same_bits.sh FMU3 FMU2 EXPORTS3 EXPORTS2 REFERENCE_WRITER SOURCE CMAKE \
#                      HARNESS EXACT_BLOCK EXACT_CONTROLLER TRAJECTORY EXACT_DIGEST
# Without CI=true, missing cross tools or Wine, or FMUs built without Windows
# binaries, are a skip (exit 77); with CI=true, a failure.
set -euo pipefail
[ $# -eq 12 ] || { echo "usage: check_same_bits.sh FMU3 FMU2 EXPORTS3 EXPORTS2 WRITER SOURCE CMAKE HARNESS EXACT_BLOCK EXACT_CONTROLLER TRAJECTORY DIGEST" >&2; exit 2; }
fmu3=$1 fmu2=$2 exports3=$3 exports2=$4 writer=$5 src=$6 cmake=$7
harness=$8 exact_block=$9 exact_controller=${10} trajectory=${11} exact_digest=${12}

skip() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $1"
    exit 1
  fi
  echo "SKIPPED: $1"
  exit 77
}
have() { command -v "$1" >/dev/null 2>&1; }

wine64_bin=$(command -v wine64 || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; } || true)
wine32_bin=$(command -v wine || { [ -x /usr/lib/wine/wine ] && echo /usr/lib/wine/wine; } || true)
for tool in x86_64-w64-mingw32-objdump i686-w64-mingw32-objdump; do
  have "$tool" || skip "$tool is missing (bash scripts/install-deps.sh cross)"
done
[ -n "$wine64_bin" ] && [ -n "$wine32_bin" ] || skip "wine64 or wine is missing (bash scripts/install-deps.sh cross)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for fmu in "$fmu3" "$fmu2"; do
  mkdir -p "$work/$(basename "$fmu" .fmu)"
  (cd "$work/$(basename "$fmu" .fmu)" && "$cmake" -E tar xf "$fmu")
done
d3=$work/$(basename "$fmu3" .fmu)
d2=$work/$(basename "$fmu2" .fmu)

# preset | objdump | FMI version | binary inside the FMU | export list
binaries=("mingw-x64|x86_64-w64-mingw32-objdump|3|$d3/binaries/x86_64-windows/dq_current_block.dll|$exports3"
          "mingw-x86|i686-w64-mingw32-objdump|3|$d3/binaries/x86-windows/dq_current_block.dll|$exports3"
          "mingw-x64|x86_64-w64-mingw32-objdump|2|$d2/binaries/win64/dq_current_block.dll|$exports2"
          "mingw-x86|i686-w64-mingw32-objdump|2|$d2/binaries/win32/dq_current_block.dll|$exports2")
for b in "${binaries[@]}"; do
  IFS='|' read -r _ _ _ dll _ <<<"$b"
  [ -f "$dll" ] || skip "the FMUs have no ${dll#"$work"/} (cmake --build BUILD --target fmu-windows adds them; it needs the cross compilers)"
done

# ---- 1. export and import tables ---------------------------------------------------------
fail=0
for b in "${binaries[@]}"; do
  IFS='|' read -r _ objdump fmi dll exports <<<"$b"
  name=${dll#"$work"/}
  table=$("$objdump" -p "$dll")
  got=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && NF == 0 {on=0} on {print $NF}' <<<"$table" | sort)
  imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$table" | sort -u | tr '\n' ' ')
  crt_maths=$(awk '/DLL Name: msvcrt.dll/ {on=1; next} /DLL Name:/ {on=0} on && NF >= 3 {print $3}' <<<"$table" |
              grep -xE '_?(sin|cos|sincos|sqrt|tan|atan2?|exp|log|pow)' || true)
  if [ "$got" != "$(sort "$exports")" ]; then
    echo "FAIL: $name: its exports are not the FMI functions of its list:"
    diff <(sort "$exports") <(printf '%s\n' "$got") || true
    fail=1
  elif [ "${imports% }" != "kernel32.dll msvcrt.dll" ]; then
    echo "FAIL: $name imports from $imports"; fail=1
  elif [ -n "$crt_maths" ]; then
    echo "FAIL: $name takes maths functions from msvcrt.dll: $crt_maths"; fail=1
  else
    echo "$name: exports exactly the $(wc -l <"$exports") functions of FMI $fmi.0; imports ${imports% }"
  fi
done
[ $fail -eq 0 ] || exit 1

# ---- the Windows parts (MinGW trees), the reference, the Wine prefix ---------------------
unset MAKEFLAGS MFLAGS MAKELEVEL
pids=()
for preset in mingw-x64 mingw-x86; do
  {
    [ -f "$src/build/$preset/CMakeCache.txt" ] || (cd "$src" && "$cmake" --preset "$preset")
    flock "$src/build/.$preset.lock" "$cmake" --build "$src/build/$preset" \
      --target dq_fmu_harness dq_current_block_exact dq_controller_exact dq_trajectory -j 1
  } >"$work/build-$preset.log" 2>&1 &
  pids+=($!)
done
for i in 0 1; do
  wait "${pids[$i]}" || { cat "$work"/build-*.log; echo "FAIL: building the harness failed"; exit 1; }
done
"$writer" "$work/reference.bin" >/dev/null

export WINEPREFIX=$src/build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  echo "creating the Wine prefix $WINEPREFIX (once)"
  flock "$src/build/.wine-prefix.lock" "$wine64_bin" wineboot --init >"$work/wineboot.log" 2>&1 ||
    { cat "$work/wineboot.log"; echo "FAIL: creating the Wine prefix failed"; exit 1; }
fi

# ---- 2. the exact libraries give the pinned digest ----------------------------------------
run_on() {  # preset|linux program args...
  local where=$1; shift
  case "$where" in
    linux) "$@" ;;
    mingw-x64) "$wine64_bin" "$@" ;;
    mingw-x86) "$wine32_bin" "$@" ;;
  esac
}
for where in linux mingw-x64 mingw-x86; do
  if [ "$where" = linux ]; then
    program=$trajectory block=$exact_block
  else
    program=$src/build/$where/tools/trajectory/dq_trajectory.exe block=$src/build/$where/dq_current_block_exact.dll
  fi
  if run_on "$where" "$program" --expect-digest "$exact_digest" "$block" >"$work/digest-$where.log" 2>&1; then
    echo "$where: $(basename "$block") gives the pinned exact digest $exact_digest"
  else
    cat "$work/digest-$where.log"; echo "FAIL: $where: $(basename "$block") does not give the pinned digest $exact_digest"; fail=1
  fi
done

# ---- 3. every binary through the trajectory ------------------------------------------------
binaries+=("linux||3|$d3/binaries/x86_64-linux/dq_current_block.so|$exports3"
           "linux||2|$d2/binaries/linux64/dq_current_block.so|$exports2")
pids=()
for i in "${!binaries[@]}"; do
  IFS='|' read -r preset _ fmi dll _ <<<"${binaries[$i]}"
  if [ "$preset" = linux ]; then
    run_on linux "$harness" "$fmi" "$dll" "$exact_block" "$exact_controller" "$work/reference.bin" \
      >"$work/run-$i.log" 2>&1 &
  else
    tree=$src/build/$preset
    run_on "$preset" "$tree/tests/fmu-harness/dq_fmu_harness.exe" "$fmi" "$dll" "$tree/dq_current_block_exact.dll" \
      "$tree/dq_controller_exact.dll" "$work/reference.bin" >"$work/run-$i.log" 2>&1 &
  fi
  pids+=($!)
done
for i in "${!binaries[@]}"; do
  IFS='|' read -r preset _ _ dll _ <<<"${binaries[$i]}"
  status=0
  wait "${pids[$i]}" || status=$?
  how="(Wine)"; [ "$preset" = linux ] && how="(native)"
  sed "s|^|${dll#"$work"/} $how: |" "$work/run-$i.log" | grep -v ': wine: '
  [ $status -eq 0 ] || { echo "FAIL: ${dll#"$work"/} $how (exit $status)"; fail=1; }
done
digests=$(cat "$work"/run-*.log | sed -n 's/.*outputs digest \([0-9a-f]*\).*/\1/p' | sort -u)
if [ "$(wc -l <<<"$digests")" -ne 1 ] || [ "$(grep -c 'outputs digest' "$work"/run-*.log | awk -F: '{s += $2} END {print s}')" -ne ${#binaries[@]} ]; then
  echo "FAIL: the binaries' outputs digests differ or are missing: $(echo $digests)"; fail=1
else
  echo "all ${#binaries[@]} binaries: outputs digest $digests"
fi
exit $fail
