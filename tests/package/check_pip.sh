#!/usr/bin/env bash
# The Python packages as pip installs them, offline, with Debian's build tools
# (python3-venv, python3-pip, python3-setuptools, python3-wheel):
# 1. from a clone (the tracked and untracked files of SOURCE, copied), into a
#    fresh venv (--system-site-packages, for Debian's numpy):
#    pip install --no-build-isolation --no-index .
# 2. pip wheel gives one platform wheel that carries both libraries and the
#    generated modules; it installs into another fresh venv;
# 3. a system-wide install (pip install --root R --break-system-packages
#    with Debian's python3, as root would run it without --root);
# each then runs pip_closed_loop.py: its own libraries, a closed loop equal to
# the CMake build's C API bit for bit, for each variant.
#   check_pip.sh SOURCE PYTHON LIBM_LIBRARY EXACT_LIBRARY
# A missing tool is a skip (exit 77), with CI=true a failure.
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: check_pip.sh SOURCE PYTHON LIBM_LIBRARY EXACT_LIBRARY" >&2; exit 2; }
source_dir=$1 python=$2 libm=$3 exact=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
skip() {
  [ "${CI:-}" != true ] || fail "$1"
  echo "check_pip: SKIPPED: $1"; exit 77
}
"$python" -c "import venv, ensurepip, setuptools, wheel, pip" 2>/dev/null ||
  skip "$python lacks venv, ensurepip, setuptools, wheel or pip (bash scripts/install-deps.sh python)"
# Nothing from an index or this machine's pip configuration (find-links).
export PIP_CONFIG_FILE=/dev/null PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONDONTWRITEBYTECODE=1
offline=(--no-build-isolation --no-index)

# 1. a clone, into a venv
clone=$scratch/clone
mkdir -p "$clone"
if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
  (cd "$source_dir" && git ls-files -z -co --exclude-standard | tar --null -T - -cf -) | tar -xf - -C "$clone"
else
  tar -C "$source_dir" --exclude=./build -cf - . | tar -xf - -C "$clone"
fi
closed_loop() {  # python root
  (cd "$scratch" && "$1" "$here/pip_closed_loop.py" "$2" "$libm" "$exact") || fail "the package in $2 is not the C API's bits"
}
venv() {  # dir
  "$python" -m venv --system-site-packages "$1" || fail "python3 -m venv failed"
}
venv "$scratch/venv"
"$scratch/venv/bin/pip" install -q "${offline[@]}" "$clone" >"$scratch/pip.log" 2>&1 ||
  { cat "$scratch/pip.log"; fail "pip install --no-build-isolation --no-index . failed"; }
echo "pip install . into a venv:"
closed_loop "$scratch/venv/bin/python" "$scratch/venv"
if [ -d "$clone/python/dq_sweep" ]; then
  "$scratch/venv/bin/dq-sweep" --help >/dev/null || fail "the venv's dq-sweep --help fails"
  echo "dq-sweep: installed with it, --help runs"
fi

# 2. one wheel
"$scratch/venv/bin/pip" wheel -q "${offline[@]}" --no-deps -w "$scratch/dist" "$clone" >"$scratch/wheel.log" 2>&1 ||
  { cat "$scratch/wheel.log"; fail "pip wheel failed"; }
mapfile -t wheels < <(ls "$scratch/dist")
[ ${#wheels[@]} -eq 1 ] || fail "pip wheel made ${#wheels[@]} files: ${wheels[*]}"
wheel=$scratch/dist/${wheels[0]}
[[ "${wheels[0]}" =~ ^dq_current_block-[0-9.]+-py3-none-linux_[a-z0-9_]+\.whl$ ]] ||
  fail "${wheels[0]} is not a py3-none platform wheel"
"$python" -m zipfile -l "$wheel" | awk 'NR > 1 {print $1}' | grep '^dq_controller/' | LC_ALL=C sort >"$scratch/members"
for member in __init__.py _build.py _contract.py libdq_controller.so.1 libdq_controller_exact.so.1; do
  grep -qx "dq_controller/$member" "$scratch/members" || fail "${wheels[0]} lacks dq_controller/$member"
done
echo "${wheels[0]}: $(stat -c %s "$wheel") bytes; $(tr '\n' ' ' <"$scratch/members")"
venv "$scratch/wheel-venv"
"$scratch/wheel-venv/bin/pip" install -q --no-index "$wheel" >"$scratch/wheel-install.log" 2>&1 ||
  { cat "$scratch/wheel-install.log"; fail "the wheel does not install"; }
echo "the wheel, installed into a fresh venv:"
closed_loop "$scratch/wheel-venv/bin/python" "$scratch/wheel-venv"

# 3. system-wide, under a root
"$python" -m pip install -q "${offline[@]}" --break-system-packages --no-warn-script-location \
  --root "$scratch/system" "$clone" >"$scratch/system.log" 2>&1 ||
  { cat "$scratch/system.log"; fail "a system-wide pip install (--root) failed"; }
site=$(dirname "$(find "$scratch/system" -path '*-packages/dq_controller/__init__.py' | head -n 1)")
[ -d "$site" ] || fail "the system-wide install has no dq_controller"
echo "pip install . system-wide (${site#"$scratch"/system}):"
PYTHONPATH=$(dirname "$site") closed_loop "$python" "$scratch/system"
