#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the run need.
#   install-deps.sh [core|host|web|browser|cross|ngspice|fmu|python|package|all]...   (default: all)
# Already-installed packages are skipped; without root rights it prints the
# apt-get command to run instead and fails.
set -euo pipefail

want=("$@")
[ ${#want[@]} -gt 0 ] || want=(all)

core=(cmake ninja-build make g++ clang libgtest-dev libgmock-dev libbenchmark-dev python3 binutils libmpfr-dev python3-gmpy2)
host=(libcli11-dev gnuplot-nox fonts-dejavu-core man-db groff-base nettle-dev pkg-config)
# The scope page: npm installs its chart library (web/package-lock.json,
# scripts/install-web.sh), which the build inlines: Debian's nodejs and npm
# only where no npm is on PATH (another Node.js installation brings its own).
# Its browser test drives Debian's chromium.
web=()
if ! command -v npm >/dev/null 2>&1; then web+=(nodejs npm); fi
browser=(chromium)
cross=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
       wine64 wine32:i386 g++-aarch64-linux-gnu qemu-user)
# ngspice: the library the engine runs; the ngspice program for the benchmark
# that compares the engine with plain `ngspice -b`.
ngspice=(libngspice0-dev ngspice-doc ngspice pkg-config)
# fmusim, the FMI project's simulator that the FMU tests build (../shared/tools/fmusim/build.sh).
fmu=(gcc libxml2-dev libminizip-dev zlib1g-dev libsundials-dev)
# The Python packages' tests and example (Debian's python3, not another one on PATH),
# pip install, pip wheel and venvs from the pyproject offline (Debian's build tools), and
# dq-sweep: the Dask executor, the progress bar, the plots, the HDF5 export (pandas, PyTables).
python=(python3-pytest python3-numpy python3-matplotlib python3-setuptools python3-wheel python3-venv python3-pip
        python3-dask python3-distributed python3-pandas python3-tqdm python3-tables)
# Packages and their checks: cpack's .deb (dpkg-shlibdeps), lintian, the ZIPs.
package=(dpkg-dev lintian zip unzip pkg-config)

pkgs=()
for w in "${want[@]}"; do
  case "$w" in
    core) pkgs+=("${core[@]}") ;;
    host) pkgs+=("${host[@]}") ;;
    web) pkgs+=("${web[@]}") ;;
    browser) pkgs+=("${browser[@]}") ;;
    cross) pkgs+=("${cross[@]}") ;;
    ngspice) pkgs+=("${ngspice[@]}") ;;
    fmu) pkgs+=("${fmu[@]}") ;;
    python) pkgs+=("${python[@]}") ;;
    package) pkgs+=("${package[@]}") ;;
    all) pkgs+=("${core[@]}" "${host[@]}" "${web[@]}" "${browser[@]}" "${cross[@]}" "${ngspice[@]}" "${fmu[@]}" "${python[@]}" "${package[@]}") ;;
    *) echo "install-deps.sh: unknown group '$w' (core, host, web, browser, cross, ngspice, fmu, python, package, all)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

needs_i386=0
for p in "${missing[@]}"; do [[ "$p" == *:i386 ]] && needs_i386=1; done

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  [ $needs_i386 -eq 1 ] && echo "  first: sudo dpkg --add-architecture i386" >&2
  echo "Install them with: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

if [ $needs_i386 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
echo "Installing from Debian's packages: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -q >/dev/null
apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
