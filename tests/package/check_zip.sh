#!/usr/bin/env bash
# Builds the ZIP of a MinGW build (cpack) and checks it.
#   check_zip.sh BUILD_DIR x86|x64 [OUT_DIR]
# The checked ZIP is left in OUT_DIR (made if needed); without it, nowhere.
# 1. its files are exactly expected_zip.txt, below dq-current-block-<version>-win32|win64/;
# 2. each DLL, of both sine and cosine variants (objdump -p): exports exactly
#    its functions (dq_controller.dll and dq_controller_exact.dll the
#    functions of dq_controller.h, dq_current_block.dll and
#    dq_current_block_exact.dll the block's entry under the platform's export
#    name of dq_block_contract.h), imports only KERNEL32.dll and msvcrt.dll,
#    has no debug sections, and carries a version resource with the
#    project's version;
# 3. both import libraries define the functions of dq_controller.h.
set -euo pipefail
build=${1:?usage: check_zip.sh BUILD_DIR x86|x64}
arch=${2:?usage: check_zip.sh BUILD_DIR x86|x64}
out_dir=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
case "$arch" in
  x86) triple=i686-w64-mingw32 system=win32 symbol_prefix=_ ;;
  x64) triple=x86_64-w64-mingw32 system=win64 symbol_prefix= ;;
  *) echo "check_zip: the architecture is x86 or x64, not '$arch'" >&2; exit 2 ;;
esac
objdump=$triple-objdump
nm=$triple-nm
source "$here/common.sh"
fail() { echo "check_zip ($arch): $*" >&2; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack -G ZIP failed"; }
top=dq-current-block-$version-$system
zip=$scratch/out/$top.zip
[ -f "$zip" ] || fail "no $top.zip (made: $(ls "$scratch/out"))"

# 1. contents
DOCS_SOURCE=$source_dir/docs expected_paths "$here/expected_zip.txt" >"$scratch/expected"
unzip -Z1 "$zip" | grep -v '/$' | sed "s|^$top/||" | LC_ALL=C sort >"$scratch/contents"
diff -u "$scratch/expected" "$scratch/contents" || fail "$top.zip differs from expected_zip.txt (- expected, + in the ZIP)"
unzip -q "$zip" -d "$scratch/unzipped"
root=$scratch/unzipped/$top
echo "$top.zip: $(wc -l <"$scratch/contents") files as expected"

# 2. the DLLs
controller_functions=$(sed -nE 's/^DQ_CONTROLLER_API .*(dq_controller_[a-z_]+)\(.*/\1/p' "$source_dir/include/dq_controller.h" | sort)
contract_name() { sed -nE "s/^#define $1 \"([^\"]*)\".*/\\1/p" "$source_dir/include/dq_block_contract.h"; }
if [ "$arch" = x86 ]; then block_export=$(contract_name DQ_SIMUSER_NAME_WIN32_X86); else block_export=$(contract_name DQ_SIMUSER_NAME); fi
[ -n "$controller_functions" ] && [ -n "$block_export" ] || fail "cannot read the export names from include/"
check_dll() {  # file expected-exports
  local dll=$1 want=$2 table exports imports
  table=$("$objdump" -p "$dll")
  exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && NF == 0 {on=0} on {print $NF}' <<<"$table" | sort)
  [ "$exports" = "$want" ] || fail "$(basename "$dll") exports [$(echo $exports)], not [$(echo $want)]"
  imports=$(awk '/DLL Name:/ {print $3}' <<<"$table" | sort -u | tr '\n' ' ')
  [ "$imports" = "KERNEL32.dll msvcrt.dll " ] || fail "$(basename "$dll") imports [$imports]"
  ! "$objdump" -h "$dll" | grep -qE '\.debug_' || fail "$(basename "$dll") has debug sections (not stripped)"
  "$objdump" -h "$dll" | grep -qE '\s\.rsrc\s' || fail "$(basename "$dll") has no resource section"
  strings -el "$dll" >"$scratch/strings"
  grep -qx FileVersion "$scratch/strings" && grep -qx "$version" "$scratch/strings" ||
    fail "$(basename "$dll") has no version resource with $version"
  echo "$(basename "$dll"): $(stat -c %s "$dll") bytes, exports [$(echo $exports)], imports [${imports% }], version resource $version, no debug sections"
}
for suffix in "" _exact; do
  check_dll "$root/bin/dq_controller$suffix.dll" "$controller_functions"
  check_dll "$root/bin/dq_current_block$suffix.dll" "$block_export"
done

# 3. the import libraries
for suffix in "" _exact; do
  lib=libdq_controller$suffix.dll.a
  defined=$("$nm" "$root/lib/$lib" | awk '$2 == "T" {print $3}' | sed "s/^$symbol_prefix//" | sort -u)
  [ "$defined" = "$controller_functions" ] || fail "$lib defines [$(echo $defined)]"
  echo "$lib: imports of [$(echo $defined)]"
done

if [ -n "$out_dir" ]; then
  mkdir -p "$out_dir"
  cp "$zip" "$out_dir/$top.zip.tmp"
  mv -f "$out_dir/$top.zip.tmp" "$out_dir/$top.zip"
  echo "left $out_dir/$top.zip"
fi
