#!/usr/bin/env bash
# The Linux binaries inside both FMUs: where the standards put them, exporting
# exactly the FMI functions of their version, importing only C library and
# maths functions, needing no library beyond libc and libm, and without a
# fused multiply-add.
#   check_linux_binaries.sh FMU3 FMU2 EXPORTS3 EXPORTS2 CMAKE
set -euo pipefail
fmu3=$1 fmu2=$2 exports3=$3 exports2=$4 cmake=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

allowed_imports='^(sin|cos|sincos|sqrt|calloc|free|malloc|snprintf|vsnprintf|strcmp|strlen|memcpy|memcmp|memset|memmove|__cxa_finalize|__gmon_start__|_ITM_deregisterTMCloneTable|_ITM_registerTMCloneTable)$'

check() {  # fmu exports folder
  local fmu=$1 exports=$2 folder=$3 dir lib got
  dir=$work/$(basename "$fmu")
  mkdir -p "$dir"
  (cd "$dir" && "$cmake" -E tar xf "$fmu")
  lib=$dir/binaries/$folder/dq_current_block.so
  if [ ! -f "$lib" ] || [ ! -f "$dir/modelDescription.xml" ]; then
    echo "FAIL: $(basename "$fmu") has no modelDescription.xml or no binaries/$folder/dq_current_block.so"
    fail=1
    return
  fi
  got=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
  if [ "$got" != "$(sort "$exports")" ]; then
    echo "FAIL: $folder exports differ from the FMI list:"
    diff <(sort "$exports") <(printf '%s\n' "$got") || true
    fail=1
  fi
  local bad
  bad=$(nm -D --undefined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u | grep -vE "$allowed_imports" || true)
  [ -z "$bad" ] || { echo "FAIL: $folder imports $bad"; fail=1; }
  bad=$(readelf -d "$lib" | awk '/NEEDED/ {print $NF}' | tr -d '[]' | grep -vE '^(libm\.so\.6|libc\.so\.6)$' || true)
  [ -z "$bad" ] || { echo "FAIL: $folder needs $bad"; fail=1; }
  if objdump -d --no-show-raw-insn "$lib" | grep -qE '\bv?f(n)?m(add|sub)[0-9a-z]*\b'; then
    echo "FAIL: $folder has fused multiply-add instructions"; fail=1
  fi
  echo "$(basename "$fmu"): binaries/$folder/dq_current_block.so exports the $(wc -l <"$exports") functions of its list; imports: $(nm -D --undefined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u | tr '\n' ' ')"
}

check "$fmu3" "$exports3" x86_64-linux
check "$fmu2" "$exports2" linux64
exit $fail
