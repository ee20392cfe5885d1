#!/usr/bin/env bash
# The README's run command. From a fresh clone:
#   bash scripts/run.sh [converter_sim options...]
# Installs what is missing from Debian's packages (core, host and ngspice
# groups of install-deps.sh; as root, otherwise it says
# what to install), builds everything with the default preset, runs the
# default converter simulation (or the one the options describe), prints the
# summary and leaves out/converter_sim.csv and out/converter_sim.png.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/install-deps.sh core host ngspice

# Build output only when something fails.
quiet() {
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "run.sh: failed: $*" >&2
    exit 1
  fi
  rm -f "$log"
}
echo "== building (preset default)" >&2
quiet cmake --preset default
quiet cmake --build --preset default -j "$jobs"

mkdir -p out
echo "== converter_sim" >&2
build/default/converter_sim --csv out/converter_sim.csv --csv-every 10 --plot out/converter_sim.png "$@"
