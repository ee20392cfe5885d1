#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's Wine prefix
# (build/wine-prefix, or $WINEPREFIX), creating the prefix on first use.
#   bash scripts/wine-run.sh PROGRAM.exe [ARGS...]
#   bash scripts/wine-run.sh --prefix          only creates the prefix
# The MinGW toolchain files make it the builds' emulator, so ctest runs the
# Windows programs through it. The 32-bit or 64-bit loader is chosen from the
# program's PE header; the program's exit status is returned.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/build/wine-prefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

fail() { echo "wine-run.sh: $*" >&2; exit 2; }
find_tool() {  # name: on PATH, or where Debian's wine64/wine32 packages put it
  command -v "$1" 2>/dev/null || { [ -x "/usr/lib/wine/$1" ] && echo "/usr/lib/wine/$1"; } || true
}
wine64=$(find_tool wine64)
wine32=$(find_tool wine)
wineserver=$(find_tool wineserver)
[ -n "$wine64" ] || fail "wine64 is missing (install it with: bash scripts/install-deps.sh cross)"

# One creation of the prefix, however many runs start at once (the lock is
# the one tests/fmu/check_windows.sh takes too).
mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$(dirname "$WINEPREFIX")/.$(basename "$WINEPREFIX").lock"
flock 9
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$wine64" wineboot --init </dev/null >"$WINEPREFIX.boot.log" 2>&1 ||
    { cat "$WINEPREFIX.boot.log" >&2; fail "creating the Wine prefix $WINEPREFIX failed"; }
fi
# The server outlives the programs by a few seconds: started here with its
# output closed, it cannot hold the caller's pipes (ctest's) open.
if [ -n "$wineserver" ]; then
  "$wineserver" -p5 </dev/null >/dev/null 2>&1 || true
fi
flock -u 9
exec 9>&-

[ "${1:-}" != --prefix ] || exit 0
program=${1:?usage: wine-run.sh PROGRAM.exe [ARGS...]}
[ -f "$program" ] || fail "no such program: $program"

# PE header: the offset of "PE\0\0" at 0x3c, the machine field right after it.
pe=$(od -An -tu4 -j60 -N4 "$program" | tr -d ' ')
machine=$(od -An -tx2 -j$((pe + 4)) -N2 "$program" | tr -d ' ')
case "$machine" in
  8664) loader=$wine64 ;;
  014c) [ -n "$wine32" ] || fail "wine (32-bit) is missing (install it with: bash scripts/install-deps.sh cross)"
        loader=$wine32 ;;
  *) fail "$program is not a Windows x86 or x86-64 program (machine $machine)" ;;
esac
exec "$loader" "$@"
