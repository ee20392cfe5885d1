#!/usr/bin/env bash
# The Windows packages: a ZIP for each MinGW preset, made by cpack and
# checked by tests/package/check_zip.sh (contents, DLL export and import
# tables, debug sections, version resources, import library).
#   bash scripts/package.sh
# Reuses build/mingw-x86 and build/mingw-x64, which the platform matrix
# builds; configures and builds them with their presets when they are
# missing or out of date. The FMUs in the ZIPs are the default build's. The .deb and the install are checked by ctest
# (label package) in the default build. With CI=true a missing tool fails
# the run; otherwise that ZIP is skipped with a message.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
checked=0
fail() { echo "package.sh: $*" >&2; exit 1; }

# The ZIPs carry the FMUs that the default build assembled.
fmus=$PWD/build/default
for f in dq_current_block.fmu dq_current_block-fmi2.fmu; do
  [ -f "$fmus/$f" ] || fail "no $fmus/$f: build the default preset first (cmake --build --preset default)"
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
  bash tests/package/check_zip.sh "build/mingw-$arch" "$arch"
  checked=$((checked + 1))
done
echo "== packages: $checked ZIPs checked"
