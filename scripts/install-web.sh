#!/usr/bin/env bash
# Installs the npm packages pinned by web/package-lock.json into
# web/node_modules: uPlot, which the build inlines into the scope page
# (converter_sim --html), and puppeteer-core, which drives the page's browser
# test. The build needs them (CMake refuses to configure the host without
# them). `npm ci` installs exactly the lockfile, checking every package's
# integrity hash, and runs no package's install script; it runs again only
# when the lockfile has changed since the last install.
#   bash scripts/install-web.sh
set -euo pipefail
cd "$(dirname "$0")/../web"
if ! command -v npm >/dev/null 2>&1; then
  echo "install-web.sh: npm is not on PATH: bash scripts/install-deps.sh web" >&2
  exit 1
fi
stamp=node_modules/.dq-installed-lock
if [ -f "$stamp" ] && cmp -s package-lock.json "$stamp"; then
  exit 0
fi
echo "Installing the npm packages of web/package-lock.json" >&2
npm ci --ignore-scripts --no-audit --no-fund --prefer-offline --loglevel=error >&2
cp package-lock.json "$stamp"
