#!/usr/bin/env bash
# The Windows binaries inside both FMUs (x86_64-windows and x86-windows of
# the FMI 3.0 FMU, win64 and win32 of the FMI 2.0 FMU):
#   1. their export tables (objdump -p) hold exactly the FMI functions of
#      their version, their imports only KERNEL32 and msvcrt (no maths from
#      the C runtime DLL);
#   2. under Wine, dq_fmu_harness loads each one through LoadLibrary and
#      GetProcAddress and steps the closed-loop trajectory through the FMI
#      functions (tests/fmu/windows/harness.cpp for what it checks).
# The harness and the same platform's block DLLs come from the MinGW presets'
# build trees (SOURCE/build/mingw-*), the Wine prefix is SOURCE/build/wine-prefix
# (as scripts/platform-matrix.sh has it).
#   check_windows.sh FMU3 FMU2 EXPORTS3 EXPORTS2 REFERENCE_WRITER SOURCE CMAKE
# Without CI=true, missing cross tools or Wine, or FMUs built without Windows
# binaries, are a skip (exit 77); with CI=true, a failure.
set -euo pipefail
fmu3=$1 fmu2=$2 exports3=$3 exports2=$4 writer=$5 src=$6 cmake=$7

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
  [ -f "$dll" ] || skip "the FMUs have no ${dll#"$work"/} (built without Windows binaries: DQ_FMU_WINDOWS_BINARIES or the cross compilers)"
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

# ---- 2. under Wine ------------------------------------------------------------------------
unset MAKEFLAGS MFLAGS MAKELEVEL
pids=()
for preset in mingw-x64 mingw-x86; do
  {
    [ -f "$src/build/$preset/CMakeCache.txt" ] || (cd "$src" && "$cmake" --preset "$preset")
    flock "$src/build/.$preset.lock" "$cmake" --build "$src/build/$preset" \
      --target dq_fmu_harness dq_current_block dq_controller -j 1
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

pids=()
for i in "${!binaries[@]}"; do
  IFS='|' read -r preset _ fmi dll _ <<<"${binaries[$i]}"
  wine=$wine64_bin
  [ "$preset" = mingw-x86 ] && wine=$wine32_bin
  tree=$src/build/$preset
  "$wine" "$tree/tests/fmu-harness/dq_fmu_harness.exe" "$fmi" "$dll" "$tree/dq_current_block.dll" \
    "$tree/dq_controller.dll" "$work/reference.bin" >"$work/run-$i.log" 2>&1 &
  pids+=($!)
done
for i in "${!binaries[@]}"; do
  IFS='|' read -r _ _ _ dll _ <<<"${binaries[$i]}"
  status=0
  wait "${pids[$i]}" || status=$?
  sed "s|^|${dll#"$work"/} (Wine): |" "$work/run-$i.log" | grep -v ': wine: '
  [ $status -eq 0 ] || { echo "FAIL: ${dll#"$work"/} under Wine (exit $status)"; fail=1; }
done
exit $fail
