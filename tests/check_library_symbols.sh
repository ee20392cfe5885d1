#!/usr/bin/env bash
# A block library (ELF) exports exactly the names it should, imports nothing
# but the maths functions, plain memory helpers and the loader's own
# bookkeeping, needs no C++ runtime, and its code has no fused multiply-add.
#   check_library_symbols.sh [--also-import 'NAME...'] LIBRARY [EXPORT...]
#     EXPORT...      the exported names, exactly (default: simuser)
#     --also-import  further imports allowed (dq_controller: calloc free)
#   NM, OBJDUMP, READELF: the binutils of the library's target (default: the host's)
set -euo pipefail
usage="usage: check_library_symbols.sh [--also-import 'NAME...'] LIBRARY [EXPORT...]"
also=""
if [ "${1:-}" = --also-import ]; then
  also=${2:?$usage}
  shift 2
fi
lib=${1:?$usage}
shift
expected=$(printf '%s\n' "${@:-simuser}" | sort)
nm=${NM:-nm}
objdump=${OBJDUMP:-objdump}
readelf=${READELF:-readelf}
fail=0

exports=$("$nm" -D --defined-only "$lib" | awk '{print $3}' | sort)
if [ "$exports" != "$expected" ]; then
  echo "FAIL: exports are not exactly '$(echo $expected)':"; echo "$exports"; fail=1
fi

# Allowed imports: libm's double-precision functions the block calls (the
# compiler may merge sin and cos into sincos), memory helpers a compiler may
# emit, and weak symbols of the C start-up files.
extra=$(echo $also | tr ' ' '|')
allowed="^(sin|cos|sincos|sqrt|memcpy|memset|memmove|__cxa_finalize|__gmon_start__|_ITM_deregisterTMCloneTable|_ITM_registerTMCloneTable${extra:+|$extra})$"
imports=$("$nm" -D --undefined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
bad=$(printf '%s\n' "$imports" | grep -v -E "$allowed" || true)
if [ -n "$bad" ]; then
  echo "FAIL: unexpected imports:"; echo "$bad"; fail=1
fi

needed=$("$readelf" -d "$lib" | awk '/NEEDED/ {print $NF}' | tr -d '[]')
bad=$(printf '%s\n' "$needed" | grep -v -E '^(libm\.so\.6|libc\.so\.6|)$' || true)
if [ -n "$bad" ]; then
  echo "FAIL: needs libraries beyond libm and libc:"; echo "$bad"; fail=1
fi

# x86 (vfmadd..., vfnmsub...) and AArch64 (fmadd, fnmsub, fmla, fmls) forms.
fused='\b(v?f(n)?m(add|sub)[0-9a-z]*|fn?ml[as])\b'
if "$objdump" -d --no-show-raw-insn "$lib" | grep -q -E "$fused"; then
  echo "FAIL: fused multiply-add instructions in the block:"
  "$objdump" -d --no-show-raw-insn "$lib" | grep -E "$fused" | head
  fail=1
fi

[ $fail -eq 0 ] && echo "exports: $(echo $exports); imports: $(echo $imports); needs: $(echo $needed); no fused multiply-add"
exit $fail
