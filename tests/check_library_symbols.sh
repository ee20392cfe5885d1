#!/usr/bin/env bash
# The block library exports exactly one dynamic symbol, simuser, imports
# nothing but maths functions, plain memory helpers and the loader's own
# bookkeeping, needs no C++ runtime, and its code has no fused multiply-add.
# With the variant "exact" (the block's own correctly rounded sine and
# cosine) it must import no sine or cosine at all.
#   check_library_symbols.sh LIBRARY [libm|exact]
set -euo pipefail
lib=${1:?usage: check_library_symbols.sh LIBRARY [libm|exact]}
variant=${2:-libm}
case "$variant" in libm|exact) ;; *) echo "check_library_symbols.sh: variant must be libm or exact, not '$variant'" >&2; exit 2 ;; esac
fail=0

exports=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
if [ "$exports" != "simuser" ]; then
  echo "FAIL: exports are not exactly 'simuser':"; echo "$exports"; fail=1
fi

# Allowed imports: libm's double-precision functions the block calls (the
# compiler may merge sin and cos into sincos), memory helpers a compiler may
# emit, and weak symbols of the C start-up files.
allowed='^(sin|cos|sincos|sqrt|memcpy|memset|memmove|__cxa_finalize|__gmon_start__|_ITM_deregisterTMCloneTable|_ITM_registerTMCloneTable)$'
imports=$(nm -D --undefined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
bad=$(printf '%s\n' "$imports" | grep -v -E "$allowed" || true)
if [ -n "$bad" ]; then
  echo "FAIL: unexpected imports:"; echo "$bad"; fail=1
fi

if [ "$variant" = exact ]; then
  trig=$(printf '%s\n' "$imports" | grep -E '^(sin|cos|sincos)$' || true)
  if [ -n "$trig" ]; then
    echo "FAIL: the exact variant imports the C library's sine or cosine:"; echo "$trig"; fail=1
  fi
fi

needed=$(readelf -d "$lib" | awk '/NEEDED/ {print $NF}' | tr -d '[]')
bad=$(printf '%s\n' "$needed" | grep -v -E '^(libm\.so\.6|libc\.so\.6|)$' || true)
if [ -n "$bad" ]; then
  echo "FAIL: needs libraries beyond libm and libc:"; echo "$bad"; fail=1
fi

if objdump -d --no-show-raw-insn "$lib" | grep -q -E '\b(v?f(n)?m(add|sub)[0-9a-z]*|fmadd|fmsub|fnmadd|fnmsub)\b'; then
  echo "FAIL: fused multiply-add instructions in the block:"
  objdump -d --no-show-raw-insn "$lib" | grep -E '\b(v?f(n)?m(add|sub)[0-9a-z]*|fmadd|fmsub)\b' | head
  fail=1
fi

[ $fail -eq 0 ] && echo "exports: $exports; imports: $(echo $imports); needs: $(echo $needed)"
exit $fail
