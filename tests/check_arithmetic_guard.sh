#!/usr/bin/env bash
# Compiling the block in a mode that would change its arithmetic fails with
# a message that says why; the plain mode compiles.
#   check_arithmetic_guard.sh CXX SOURCE_DIR
set -uo pipefail
cxx=${1:?usage: check_arithmetic_guard.sh CXX SOURCE_DIR}
src=${2:?usage: check_arithmetic_guard.sh CXX SOURCE_DIR}
fail=0

compile() {  # flags... ; prints diagnostics, returns the compiler's status
  "$cxx" -std=c++17 -fsyntax-only -I "$src" -I "$src/include" "$@" "$src/block/simuser.cpp" 2>&1
}

if ! out=$(compile); then
  echo "FAIL: the plain mode does not compile:"; echo "$out"; fail=1
fi

# clang defines no macro for the separate reassociation options and neutralises
# them with a pragma instead; those rows are checked where the compiler tells.
tells_parts=0
if echo | "$cxx" -fassociative-math -fno-signed-zeros -fno-trapping-math -dM -E -x c++ - 2>/dev/null | grep -q __ASSOCIATIVE_MATH__; then
  tells_parts=1
fi

while IFS='|' read -r flags message; do
  [ -n "$flags" ] || continue
  if [ $tells_parts -eq 0 ] && [[ "$flags" != *fast-math* && "$flags" != *finite-math* ]]; then
    echo "n/a: '$flags' (this compiler has no macro for it; the block's pragmas switch it off)"
    continue
  fi
  # shellcheck disable=SC2086
  if out=$(compile $flags); then
    echo "FAIL: '$flags' compiled"; fail=1
  elif ! grep -q -- "$message" <<<"$out"; then
    echo "FAIL: '$flags' failed without saying '$message':"; echo "$out" | head -5; fail=1
  else
    echo "ok: '$flags' refused: $(grep -m1 -o -- "$message.*" <<<"$out")"
  fi
done <<'EOF2'
-ffast-math|-ffast-math
-O3 -ffast-math|-ffast-math
-ffinite-math-only|-ffinite-math-only
-fassociative-math -fno-signed-zeros -fno-trapping-math|-fassociative-math
-freciprocal-math|-freciprocal-math
-funsafe-math-optimizations|-fassociative-math
EOF2

# x87 arithmetic keeps wider intermediates; a 32-bit x86 compiler shows it.
x87=""
for c in i686-w64-mingw32-g++-posix i686-w64-mingw32-g++ i686-linux-gnu-g++; do
  if command -v "$c" >/dev/null; then x87=$c; break; fi
done
if [ -n "$x87" ]; then
  if out=$("$x87" -std=c++17 -fsyntax-only -I "$src" -I "$src/include" -mfpmath=387 "$src/block/simuser.cpp" 2>&1); then
    echo "FAIL: x87 arithmetic compiled with $x87"; fail=1
  elif ! grep -q "FLT_EVAL_METHOD" <<<"$out"; then
    echo "FAIL: x87 arithmetic refused without naming FLT_EVAL_METHOD:"; echo "$out" | head -5; fail=1
  else
    echo "ok: x87 arithmetic refused by $x87"
  fi
  if ! out=$("$x87" -std=c++17 -fsyntax-only -I "$src" -I "$src/include" -msse2 -mfpmath=sse "$src/block/simuser.cpp" 2>&1); then
    echo "FAIL: SSE2 arithmetic does not compile with $x87:"; echo "$out" | head -5; fail=1
  fi
elif [ "${CI:-}" = true ]; then
  echo "FAIL: no 32-bit x86 compiler to check the x87 guard (install g++-mingw-w64-i686)"; fail=1
else
  echo "skipped: no 32-bit x86 compiler for the x87 guard (install g++-mingw-w64-i686)"
fi
exit $fail
