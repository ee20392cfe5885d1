#!/usr/bin/env bash
# Installs the build into a fresh prefix and uses it as a user would.
#   check_install.sh LAYOUT   (LAYOUT: the build's layout.sh)
# 1. the tree is exactly the expected list (files, links and link targets);
#    the libraries are not executable, converter_sim is;
# 2. tests/consumer builds and runs against the prefix, for each sine and
#    cosine variant through find_package and through pkg-config: the same
#    digest both ways, another one for the other variant, and each variant's
#    installed block gives its pinned digest (dq_trajectory, digests.txt);
# 3. bin/converter_sim runs with the block beside it (no --block);
# 4. the installed Python package loads the installed library, and the
#    installed dq-sweep runs a sweep of the installed converter_sim;
# 5. with the prefix moved elsewhere, 2 (pkg-config), 3 and 4 still work.
set -euo pipefail
# shellcheck source=/dev/null
source "${1:?usage: check_install.sh LAYOUT}"
source "$(dirname "$0")/common.sh"

prefix=$scratch/prefix
"$CMAKE" --install "$BUILD_DIR" --prefix "$prefix" >"$scratch/install.log" || { cat "$scratch/install.log"; fail "install failed"; }

# 1. the tree
expected_paths "$EXPECTED" $TAGS plain >"$scratch/expected"
tree_paths "$prefix" >"$scratch/actual"
diff -u "$scratch/expected" "$scratch/actual" || fail "the install tree differs from $EXPECTED (- expected, + installed)"
for lib in "$prefix/$LIBDIR/libdq_controller.so.$VERSION" "$prefix/$BLOCKDIR/libdq_current_block.so" \
           "$prefix/$LIBDIR/libdq_controller_$OTHER_SINCOS.so.$VERSION" "$prefix/$BLOCKDIR/libdq_current_block_$OTHER_SINCOS.so"; do
  [ "$(stat -c %a "$lib")" = 644 ] || fail "$lib has mode $(stat -c %a "$lib"), not 644"
done
if has host; then
  [ "$(stat -c %a "$prefix/$BLOCKDIR/converter_sim")" = 755 ] || fail "converter_sim is not mode 755"
fi
echo "install tree: $(wc -l <"$scratch/actual") files and links as expected"

# 2. a consumer of each variant through find_package and through pkg-config
consumer() {  # name variant cmake-args...
  local name=$1 variant=$2; shift 2
  "$CMAKE" -S "$SOURCE_DIR/tests/consumer" -B "$scratch/$name" -DEXPECTED_VERSION="$VERSION" -DSINCOS="$variant" "$@" \
    >"$scratch/$name.log" 2>&1 && "$CMAKE" --build "$scratch/$name" >>"$scratch/$name.log" 2>&1 ||
    { cat "$scratch/$name.log"; fail "the consumer ($name) does not build"; }
  "$scratch/$name/consumer" >"$scratch/$name.out" || fail "the consumer ($name) failed"
  cat "$scratch/$name.out"
  sed -n 's/.*digest \([0-9a-f]*\)$/\1/p' "$scratch/$name.out"
}
pc_module() {  # variant -> its pkg-config module
  if [ "$1" = "$SINCOS" ]; then echo dq_controller; else echo "dq_controller_$1"; fi
}
declare -A variant_digest
for variant in libm exact; do
  by_package=$(consumer "find_package_$variant" "$variant" -DCMAKE_PREFIX_PATH="$prefix" | tee /dev/stderr | tail -n 1)
  by_pc=$(PKG_CONFIG_PATH="$prefix/$LIBDIR/pkgconfig" consumer "pkg_config_$variant" "$variant" -DUSE_PKG_CONFIG=ON \
            -DPKG_CONFIG_MODULE="$(pc_module "$variant")" | tee /dev/stderr | tail -n 1)
  [ -n "$by_package" ] && [ "$by_package" = "$by_pc" ] ||
    fail "the $variant consumers' digests differ: find_package $by_package, pkg-config $by_pc"
  variant_digest[$variant]=$by_package
  pinned_var=PINNED_$variant
  block=$(PKG_CONFIG_PATH="$prefix/$LIBDIR/pkgconfig" pkg-config --variable=block "$(pc_module "$variant")")
  [ -n "$TRAJECTORY" ] && [ -n "${!pinned_var}" ] || fail "no dq_trajectory or no pinned $variant digest in this build"
  "$TRAJECTORY" --expect-digest "${!pinned_var}" "$block" >"$scratch/trajectory-$variant.log" 2>&1 ||
    { cat "$scratch/trajectory-$variant.log"; fail "the installed $variant block $block does not give the pinned digest ${!pinned_var}"; }
  echo "variant $variant: consumer digest $by_package both ways; $block gives the pinned digest ${!pinned_var}"
done
[ "${variant_digest[libm]}" != "${variant_digest[exact]}" ] ||
  fail "the libm and exact consumers give the same digest: one of them is not built against its variant"
# The same without CMake, as docs/install.md says: pkg-config's flags, and
# the library found at run time through the rpath of its libdir.
(
  export PKG_CONFIG_PATH="$prefix/$LIBDIR/pkgconfig"
  module=$(pc_module exact)
  # shellcheck disable=SC2046
  cc -o "$scratch/plain_consumer" "$SOURCE_DIR/tests/consumer/consumer.c" $(pkg-config --cflags "$module") \
    -DEXPECTED_VERSION="\"$VERSION\"" -DBLOCK_PATH="\"$(pkg-config --variable=block "$module")\"" \
    $(pkg-config --libs "$module") -Wl,-rpath,"$(pkg-config --variable=libdir "$module")" -ldl
) || fail "the consumer does not build with cc and pkg-config"
plain=$(env -u LD_LIBRARY_PATH "$scratch/plain_consumer" | sed -n 's/.*digest \([0-9a-f]*\)$/\1/p') ||
  fail "the cc-built consumer does not run"
[ "$plain" = "${variant_digest[exact]}" ] || fail "the cc-built exact consumer gives $plain, not ${variant_digest[exact]}"
echo "cc with pkg-config dq_controller_exact and -Wl,-rpath: digest $plain"

# 3. and 4. the host and the Python package, here and after a move
use_prefix() {  # prefix
  local p=$1
  if has host; then
    (cd "$scratch" && "$p/$BINDIR/converter_sim" --duration 0.001 >"$scratch/sim.log" 2>&1) ||
      { cat "$scratch/sim.log"; fail "$p/$BINDIR/converter_sim does not run with the installed block"; }
    echo "converter_sim in $p runs with its installed block"
  fi
  if has python; then
    PYTHONPATH="$p/$PYTHONDIR" "$PYTHON" - "$p" <<'PY' || fail "the installed Python package does not work in $p"
import os, sys
import dq_controller
prefix = os.path.realpath(sys.argv[1])
assert os.path.realpath(dq_controller.__file__).startswith(prefix + os.sep)
for variant in dq_controller.VARIANTS:
    path = os.path.realpath(dq_controller.library_path(variant))
    assert path.startswith(prefix + os.sep), "library %s is not the installed one" % path
    with dq_controller.Controller(variant) as c:
        theta = c.step(0.0, 1e-4, 600.0, 10.0, -5.0, -5.0).theta
    assert theta == 0.037699111848000004, theta
    print("Python package in %s loads %s" % (sys.argv[1], dq_controller.library_path(variant)))
PY
    if has host; then
      # dq-sweep: the launcher runs the installed dq_sweep (not one on PYTHONPATH) with the installed converter_sim.
      rm -rf "$scratch/sweep" && mkdir "$scratch/sweep"
      printf 'results = "r.csv"\nconverter_sim = "%s"\n[options]\nduration = 0.001\n[axes]\nr = [5.0, 10.0]\n' \
        "$p/$BINDIR/converter_sim" >"$scratch/sweep/s.toml"
      env -u PYTHONPATH -u DQ_SWEEP_CONVERTER_SIM "$p/$BINDIR/dq-sweep" run "$scratch/sweep/s.toml" --quiet \
        >"$scratch/sweep.log" 2>&1 || { cat "$scratch/sweep.log"; fail "$p/$BINDIR/dq-sweep does not run"; }
      [ "$(wc -l <"$scratch/sweep/r.csv")" = 3 ] || fail "dq-sweep in $p did not write its two rows"
      env -u PYTHONPATH "$p/$BINDIR/dq-sweep" --help | grep -q "Parameter sweeps of converter_sim" ||
        fail "$p/$BINDIR/dq-sweep --help"
      echo "dq-sweep in $p runs its own package"
    fi
  fi
}
use_prefix "$prefix"
moved=$scratch/moved/somewhere/else
mkdir -p "$(dirname "$moved")"
mv "$prefix" "$moved"
use_prefix "$moved"
block=$(PKG_CONFIG_PATH="$moved/$LIBDIR/pkgconfig" pkg-config --variable=block dq_controller)
[ -f "$block" ] || fail "pkg-config's block variable '$block' is no file after the move"
echo "after the move pkg-config names $block"
