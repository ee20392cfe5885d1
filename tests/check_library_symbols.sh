#!/usr/bin/env bash
# A library built from the block exports exactly the names it should,
# imports nothing but maths functions, plain memory helpers and the loader's
# own bookkeeping (so it does no I/O), needs no C++ runtime, and its code has
# no fused multiply-add. Built with the block's own correctly rounded sine
# and cosine (--sincos exact) it imports no sine or cosine at all.
#   check_library_symbols.sh LIBRARY [--exports "NAME..."] [--also-imports "NAME..."] [--soname NAME]
#                            [--sincos libm|exact]
# Defaults: the simuser library (exports simuser, no SONAME required), libm.
# NM, OBJDUMP, READELF: the binutils of the library's target (default: the host's).
set -euo pipefail
usage="usage: check_library_symbols.sh LIBRARY [--exports NAMES] [--also-imports NAMES] [--soname NAME] [--sincos libm|exact]"
lib=${1:?$usage}
shift
want_exports=simuser
also_imports=
want_soname=
variant=libm
while [ $# -gt 0 ]; do
  case "$1" in
    --exports) want_exports=$2; shift 2 ;;
    --also-imports) also_imports=$2; shift 2 ;;
    --soname) want_soname=$2; shift 2 ;;
    --sincos)
      variant=$2; shift 2
      case "$variant" in libm|exact) ;; *) echo "check_library_symbols.sh: --sincos is libm or exact, not '$variant'" >&2; exit 2 ;; esac ;;
    *) echo "check_library_symbols.sh: unknown option '$1'" >&2; exit 2 ;;
  esac
done
nm=${NM:-nm}
objdump=${OBJDUMP:-objdump}
readelf=${READELF:-readelf}
fail=0

exports=$("$nm" -D --defined-only "$lib" | awk '{print $3}' | sort)
expected=$(printf '%s\n' $want_exports | sort)
if [ "$exports" != "$expected" ]; then
  echo "FAIL: exports are not exactly '$(echo $expected)':"; echo "$exports"; fail=1
fi

# Allowed imports: libm's double-precision functions the block calls (the
# compiler may merge sin and cos into sincos), memory helpers a compiler may
# emit, weak symbols of the C start-up files, and whatever the caller adds.
extra=
for name in $also_imports; do extra+="|$name"; done
allowed="^(sin|cos|sincos|sqrt|memcpy|memset|memmove|__cxa_finalize|__gmon_start__|_ITM_deregisterTMCloneTable|_ITM_registerTMCloneTable$extra)\$"
imports=$("$nm" -D --undefined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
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

needed=$("$readelf" -d "$lib" | awk '/NEEDED/ {print $NF}' | tr -d '[]')
bad=$(printf '%s\n' "$needed" | grep -v -E '^(libm\.so\.6|libc\.so\.6|)$' || true)
if [ -n "$bad" ]; then
  echo "FAIL: needs libraries beyond libm and libc:"; echo "$bad"; fail=1
fi

if [ -n "$want_soname" ]; then
  soname=$("$readelf" -d "$lib" | awk '/SONAME/ {print $NF}' | tr -d '[]')
  if [ "$soname" != "$want_soname" ]; then
    echo "FAIL: SONAME is '$soname', not '$want_soname'"; fail=1
  fi
fi

# x86 (vfmadd..., vfnmsub...) and AArch64 (fmadd, fnmsub, fmla, fmls) forms.
fused='\b(v?f(n)?m(add|sub)[0-9a-z]*|fn?ml[as])\b'
if "$objdump" -d --no-show-raw-insn "$lib" | grep -q -E "$fused"; then
  echo "FAIL: fused multiply-add instructions in the block:"
  "$objdump" -d --no-show-raw-insn "$lib" | grep -E "$fused" | head
  fail=1
fi

[ $fail -eq 0 ] && echo "exports: $(echo $exports); imports: $(echo $imports); needs: $(echo $needed)${want_soname:+; SONAME $want_soname}"
exit $fail
