#!/usr/bin/env bash
# Assembles the two FMUs from their staged parts:
#   STAGE/fmi3 -> OUTPUT/dq_current_block.fmu       (FMI 3.0)
#   STAGE/fmi2 -> OUTPUT/dq_current_block-fmi2.fmu  (FMI 2.0)
# The build has staged the model descriptions, the documentation and the
# Linux binaries. This script adds the Windows binaries of the MinGW presets
# (mingw-x64, mingw-x86: build trees SOURCE/build/mingw-*, configured here if
# they are not yet), stripped, and zips each FMU with cmake -E tar.
#
#   assemble.sh SOURCE STAGE OUTPUT CMAKE WINDOWS
#   WINDOWS  AUTO: Windows binaries if the cross compilers are installed; with
#                  CI=true they must be (target fmu-windows)
#            ON:   they must be (target fmu-windows)
#            OFF:  no MinGW build (target dq_fmu, the default build: it
#                  builds in its own tree only); Windows binaries that
#                  target fmu-windows staged are kept while they are newer
#                  than the Linux binary, and taken out once it changed
#                  (they would be of older sources)
# An FMU is rewritten only when one of its parts changed.
set -euo pipefail
src=${1:?usage: assemble.sh SOURCE STAGE OUTPUT CMAKE WINDOWS}
stage=${2:?}
out=${3:?}
cmake=${4:?}
windows=${5:?}
jobs_per_tree=1  # both trees build at the same time, beside the calling build

fail() { echo "assemble.sh: $*" >&2; exit 1; }

# The calling make's job server is not ours.
unset MAKEFLAGS MFLAGS MAKELEVEL

# preset | compiler triple | FMI 3.0 binaries folder | FMI 2.0 binaries folder
trees=("mingw-x64|x86_64-w64-mingw32|x86_64-windows|win64"
       "mingw-x86|i686-w64-mingw32|x86-windows|win32")

case "$windows" in
  AUTO) [ "${CI:-}" = true ] && required=1 || required=0 ;;
  ON) required=1 ;;
  OFF) required=0 ;;
  *) fail "WINDOWS is '$windows': AUTO, ON or OFF" ;;
esac

have() { command -v "$1" >/dev/null 2>&1; }

unstage() {  # fmi3 folder, fmi2 folder
  rm -rf "$stage/fmi3/binaries/$1" "$stage/fmi2/binaries/$2" \
    "$stage/windows-sources/fmi3/binaries/$1" "$stage/windows-sources/fmi2/binaries/$2"
}

build_tree() {  # preset log
  local preset=$1 log=$2 dir=$src/build/$1
  mkdir -p "$src/build"
  {
    # One configuration and build of a tree at a time, whoever else builds
    # it. Configured every time: a tree from before the FMU targets existed
    # would not know them.
    flock "$src/build/.$preset.lock" sh -c '
      cd "$1" && "$2" --preset "$3" && "$2" --build "$4" --target dq_fmu3 dq_fmu2 -j "$5"' \
      sh "$src" "$cmake" "$preset" "$dir" "$jobs_per_tree"
  } >"$log" 2>&1
}

stage_dll() {  # strip-tool dll destination
  local strip=$1 dll=$2 dest=$3 source
  # strip stamps the time into a PE file: strip again only for a new DLL.
  source=$stage/windows-sources/${dest#"$stage"/}
  if [ -f "$dest" ] && cmp -s "$dll" "$source"; then
    touch "$dest"  # current: as new as the Linux binary it goes with
    return 0
  fi
  mkdir -p "$(dirname "$dest")" "$(dirname "$source")"
  "$strip" --strip-unneeded -o "$dest.tmp" "$dll"
  mv -f "$dest.tmp" "$dest"
  cp "$dll" "$source"
}

windows_binaries() {
  local pids=() names=() t preset triple dir3 dir2 compiler
  for t in "${trees[@]}"; do
    IFS='|' read -r preset triple dir3 dir2 <<<"$t"
    compiler=$(command -v "$triple-g++-win32" || command -v "$triple-g++" || true)
    if [ -z "$compiler" ] || ! have "$triple-strip"; then
      [ $required -eq 0 ] || fail "$triple-g++ or $triple-strip is missing (bash scripts/install-deps.sh cross)"
      echo "assemble.sh: WARNING: $triple-g++ is missing: the FMUs have no $dir3 / $dir2 binaries" >&2
      unstage "$dir3" "$dir2"
      continue
    fi
    build_tree "$preset" "$stage/build-$preset.log" & pids+=($!); names+=("$t")
  done
  local i
  for i in "${!pids[@]}"; do
    IFS='|' read -r preset triple dir3 dir2 <<<"${names[$i]}"
    if ! wait "${pids[$i]}"; then
      tail -n 30 "$stage/build-$preset.log" >&2
      fail "building the $preset preset failed (log: $stage/build-$preset.log)"
    fi
    stage_dll "$triple-strip" "$src/build/$preset/fmu/fmi3/dq_current_block.dll" \
      "$stage/fmi3/binaries/$dir3/dq_current_block.dll"
    stage_dll "$triple-strip" "$src/build/$preset/fmu/fmi2/dq_current_block.dll" \
      "$stage/fmi2/binaries/$dir2/dq_current_block.dll"
  done
}

zip_fmu() {  # staged folder, FMU file
  local dir=$1 fmu=$2 list manifest
  list=$(cd "$dir" && find . -type f ! -name '*.tmp' | sed 's|^\./||' | LC_ALL=C sort)
  manifest=$(cd "$dir" && sha256sum $list)
  if [ -f "$fmu" ] && [ -f "$fmu.manifest" ] && [ "$(cat "$fmu.manifest")" = "$manifest" ]; then
    return 0
  fi
  printf '%s\n' "$list" >"$fmu.files"
  rm -f "$fmu.tmp"
  (cd "$dir" && "$cmake" -E tar cf "$fmu.tmp" --format=zip "--mtime=1980-01-02 00:00:00 UTC" --files-from="$fmu.files")
  rm -f "$fmu.files"
  mv -f "$fmu.tmp" "$fmu"
  printf '%s\n' "$manifest" >"$fmu.manifest"
  echo "assemble.sh: $(basename "$fmu"): $(printf '%s ' $list | grep -oE 'binaries/[^/]+' | sort -u | sed 's|binaries/||' | tr '\n' ' ')"
}

trap 'rm -f "$out"/*.fmu.tmp "$out"/*.fmu.files' EXIT
if [ "$windows" != OFF ]; then
  windows_binaries
else
  for t in "${trees[@]}"; do
    IFS='|' read -r _ _ dir3 dir2 <<<"$t"
    if [ "$stage/fmi3/binaries/x86_64-linux/dq_current_block.so" -nt "$stage/fmi3/binaries/$dir3/dq_current_block.dll" ] ||
       [ "$stage/fmi2/binaries/linux64/dq_current_block.so" -nt "$stage/fmi2/binaries/$dir2/dq_current_block.dll" ]; then
      unstage "$dir3" "$dir2"
    fi
  done
fi
zip_fmu "$stage/fmi3" "$out/dq_current_block.fmu"
zip_fmu "$stage/fmi2" "$out/dq_current_block-fmi2.fmu"
