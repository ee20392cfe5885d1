#!/usr/bin/env bash
# Builds the .deb (cpack) and checks what it puts down.
#   check_deb.sh LAYOUT   (LAYOUT: the build's layout.sh)
# 1. dpkg-deb -c: exactly the paths of an install (expected list) under /usr,
#    plus the Debian files (copyright, changelog.gz, lintian overrides) and
#    less LICENSE (the copyright file carries it);
# 2. the control data: name, version, section, maintainer, dependencies,
#    the shlibs line of libdq_controller.so.1, the ldconfig trigger and no
#    maintainer scripts;
# 3. its ELF files stripped and without RPATH;
# 3b. its FMUs carry every binary folder (the Windows ones: target fmu-windows);
# 4. lintian --pedantic reports nothing (errors, warnings, info, pedantic);
# 5. unpacked, its converter_sim and its Python package work (both variants).
# With CI=true a missing lintian fails; otherwise step 4 is skipped.
set -euo pipefail
# shellcheck source=/dev/null
source "${1:?usage: check_deb.sh LAYOUT}"
source "$(dirname "$0")/common.sh"

"$CPACK" -G DEB --config "$BUILD_DIR/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack -G DEB failed"; }
deb=$(ls "$scratch"/out/*.deb)
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "dq-current-block_${VERSION}_${arch}.deb" ] || fail "unexpected file name $(basename "$deb")"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# 1. the contents
expected_paths "$EXPECTED" $TAGS deb | sed 's|^|usr/|' >"$scratch/expected"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' |
  sed 's|^\./||' | LC_ALL=C sort >"$scratch/contents"
diff -u "$scratch/expected" "$scratch/contents" || fail "dpkg-deb -c differs from the expected paths (- expected, + in the .deb)"
echo "contents: $(wc -l <"$scratch/contents") files and links, as an install puts them down under /usr"

# 2. the control data
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = dq-current-block ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$VERSION" ] || fail "Version is $(field Version)"
[ "$(field Section)" = electronics ] || fail "Section is $(field Section)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^\>]+@[^\>]+\>$ ]] || fail "Maintainer '$(field Maintainer)' is not 'Name <address>'"
[[ "$(field Depends)" == *libc6* ]] || fail "Depends lacks libc6: $(field Depends)"
mkdir "$scratch/control"
dpkg-deb -e "$deb" "$scratch/control"
expected_shlibs=$(printf '%s\n' "libdq_controller 1 dq-current-block (>= $VERSION)" \
                   "libdq_controller_$OTHER_SINCOS 1 dq-current-block (>= $VERSION)" | LC_ALL=C sort)
[ "$(LC_ALL=C sort "$scratch/control/shlibs")" = "$expected_shlibs" ] ||
  fail "shlibs is '$(cat "$scratch/control/shlibs")'"
for library in dq_controller "dq_controller_$OTHER_SINCOS"; do
  grep -qx "lib$library.so.1 dq-current-block #MINVER#" "$scratch/control/symbols" ||
    fail "no symbols file entry for lib$library.so.1"
done
grep -qx 'activate-noawait ldconfig' "$scratch/control/triggers" || fail "no ldconfig trigger"
for script in preinst postinst prerm postrm; do
  [ ! -e "$scratch/control/$script" ] || fail "the package has a $script"
done
echo "control: $(field Package) $(field Version), section $(field Section), depends $(field Depends)"

# 3. stripped, no RPATH
mkdir "$scratch/root"
dpkg-deb -x "$deb" "$scratch/root"
while IFS= read -r -d '' f; do
  if head -c 4 "$f" | grep -q $'\x7fELF'; then
    sections=$(readelf -S -W "$f")
    ! grep -qE '\.(symtab|debug_[a-z]+)\b' <<<"$sections" || fail "${f#"$scratch"/root/} is not stripped"
    ! readelf -d "$f" | grep -qE '\((RPATH|RUNPATH)\)' || fail "${f#"$scratch"/root/} has an RPATH"
    elves=$((${elves:-0} + 1))
  fi
done < <(find "$scratch/root" -type f -print0)
echo "ELF files: ${elves:-0}, stripped, no RPATH"

# 3b. the FMUs that ship: every binary folder (with CI=true the Windows ones
#     must be there; target fmu-windows, the fixture of this test, adds them)
if has fmu; then
  for fmu in "$scratch"/root/usr/share/dq_current_block/fmu/*.fmu; do
    folders=$(unzip -Z1 "$fmu" | sed -n 's|^binaries/\([^/]*\)/.*|\1|p' | sort -u | tr '\n' ' ')
    if [ "$(wc -w <<<"$folders")" -ne 3 ]; then
      [ "${CI:-}" != true ] || fail "$(basename "$fmu") in the .deb has only the binaries $folders"
      echo "check_deb: WARNING: $(basename "$fmu") in the .deb has only the binaries $folders (no cross compilers)" >&2
    fi
    echo "$(basename "$fmu"): binaries $folders"
  done
fi

# 4. lintian
if command -v lintian >/dev/null; then
  lintian --pedantic --display-info --color never "$deb" >"$scratch/lintian.log" 2>&1 || true
  # Info tags on converter_sim come from the host's own code and build
  # flags (hardening, strings): shown, not failed on.
  known='^I: dq-current-block: [a-z0-9-]+ .*\[usr/lib/[^]]*/converter_sim\]$'
  grep -E "$known" "$scratch/lintian.log" || true
  if grep -E '^[EWIPX]: ' "$scratch/lintian.log" | grep -vE "$known"; then
    fail "lintian has findings"
  fi
  echo "lintian --pedantic --display-info: no findings but $(grep -cE "$known" "$scratch/lintian.log" || true) info tags on converter_sim"
elif [ "${CI:-}" = true ]; then
  fail "lintian is missing (bash scripts/install-deps.sh package)"
else
  echo "check_deb: lintian is missing: SKIPPING the lintian check (bash scripts/install-deps.sh package)" >&2
fi

# 5. unpacked, as a user would run it
if has host; then
  (cd "$scratch" && "$scratch/root/usr/$BINDIR/converter_sim" --duration 0.001 >"$scratch/sim.log" 2>&1) ||
    { cat "$scratch/sim.log"; fail "the packaged converter_sim does not run with the packaged block"; }
  echo "the packaged converter_sim runs with the packaged block"
fi
if has python; then
  PYTHONPATH="$scratch/root/usr/$PYTHONDIR" "$PYTHON" -c "
import os, dq_controller
for variant in dq_controller.VARIANTS:
    assert os.path.realpath(dq_controller.library_path(variant)).startswith(os.path.realpath('$scratch/root'))
    out = dq_controller.Controller(variant).step(0.0, 1e-4, 600.0, 10.0, -5.0, -5.0)
    assert out.theta == 0.037699111848000004
    print('the packaged Python package loads', dq_controller.library_path(variant))" || fail "the packaged Python package does not work"
fi
