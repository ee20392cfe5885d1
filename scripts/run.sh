#!/usr/bin/env bash
# The README's run command. From a fresh clone:
#   bash scripts/run.sh [converter_sim options...]
# Installs what is missing from Debian's packages (core, host, web and
# ngspice groups of install-deps.sh; as root, otherwise it says what to
# install) and the npm packages of web/ (install-web.sh), builds everything with the default preset, runs the
# default converter simulation (or the one the options describe), prints the
# summary and leaves out/converter_sim.csv, out/converter_sim.png,
# out/converter_sim.html and out/converter_sim.json.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/install-deps.sh core host web ngspice
bash scripts/install-web.sh

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Build output only when something fails.
quiet() {
  if ! "$@" >"$scratch/build.log" 2>&1; then
    cat "$scratch/build.log" >&2
    echo "run.sh: failed: $*" >&2
    exit 1
  fi
}
echo "== building (preset default)" >&2
quiet cmake --preset default
quiet cmake --build --preset default -j "$jobs"

# The outputs go to out/ unless the options name their own.
defaults=()
has() { local a; for a in "${args[@]}"; do [[ "$a" == "$1" || "$a" == "$1="* ]] && return 0; done; return 1; }
args=("$@")
if ! has --csv; then
  defaults+=(--csv out/converter_sim.csv)
  has --csv-every || defaults+=(--csv-every 10)
fi
has --plot || defaults+=(--plot out/converter_sim.png)
has --html || defaults+=(--html out/converter_sim.html)
has --summary-json || defaults+=(--summary-json out/converter_sim.json)
mkdir -p out
echo "== converter_sim" >&2
build/default/converter_sim "${defaults[@]}" "$@"
