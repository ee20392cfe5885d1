#!/usr/bin/env bash
# The packages, checked and left in build/packages/:
#   dq-current-block_<version>_<arch>.deb      (cpack -G DEB in build/default)
#   dq-current-block-<version>-win32.zip, -win64.zip   (cpack -G ZIP in build/mingw-x86, -x64)
#   bash scripts/package.sh
# First the default build's FMUs get their Windows binaries (target
# fmu-windows), so that every package carries the FMUs that ship. The ZIPs are
# checked by tests/package/check_zip.sh (contents, DLL export and import
# tables, debug sections, version resources, import libraries); the .deb and
# the install by ctest (label package) in the default build.
# Reuses build/mingw-x86 and build/mingw-x64, which the platform matrix
# builds; configures and builds them with their presets when they are
# missing or out of date. With CI=true a missing tool fails the run;
# otherwise that ZIP is skipped with a message.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
out=$PWD/build/packages
checked=0
fail() { echo "package.sh: $*" >&2; exit 1; }

fmus=$PWD/build/default
[ -f "$fmus/CMakeCache.txt" ] || fail "no build/default: configure and build the default preset first (cmake --workflow --preset default)"
cmake --build "$fmus" --target fmu-windows >/dev/null || fail "cmake --build build/default --target fmu-windows failed"
for f in dq_current_block.fmu dq_current_block-fmi2.fmu; do
  [ -f "$fmus/$f" ] || fail "no $fmus/$f: build the default preset first (cmake --build --preset default)"
done
mkdir -p "$out"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
echo "== the .deb"
cpack -G DEB --config "$fmus/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack -G DEB failed"; }
for deb in "$scratch"/*.deb; do
  cp "$deb" "$out/$(basename "$deb").tmp" && mv -f "$out/$(basename "$deb").tmp" "$out/$(basename "$deb")"
  echo "left $out/$(basename "$deb") (checked by ctest -L package)"
done

for arch in x86 x64; do
  case "$arch" in x86) triple=i686-w64-mingw32 ;; x64) triple=x86_64-w64-mingw32 ;; esac
  missing=
  for tool in "$triple-g++" "$triple-objdump" "$triple-nm" strings unzip cpack; do
    command -v "$tool" >/dev/null || missing+=" $tool"
  done
  if [ -n "$missing" ]; then
    [ "${CI:-}" != true ] || fail "missing:$missing (bash scripts/install-deps.sh cross package)"
    echo "package.sh: missing:$missing: SKIPPING the mingw-$arch ZIP" >&2
    continue
  fi
  log=$(mktemp)
  { cmake --preset "mingw-$arch" -DDQ_PACKAGE_FMU_DIR="$fmus" && cmake --build --preset "mingw-$arch" -j "$jobs"; } >"$log" 2>&1 ||
    { cat "$log"; rm -f "$log"; fail "the mingw-$arch build failed"; }
  rm -f "$log"
  echo "== mingw-$arch ZIP"
  bash tests/package/check_zip.sh "build/mingw-$arch" "$arch" "$out"
  checked=$((checked + 1))
done
echo "== packages: $checked ZIPs checked; in $out: $(cd "$out" && ls | tr '\n' ' ')"
