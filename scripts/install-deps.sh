#!/usr/bin/env bash
# Installs the Debian packages and npm modules that are missing; does nothing when all are there.
set -euo pipefail
cd "$(dirname "$0")/.."

want=$(grep -v '^#' scripts/packages.txt | tr '\n' ' ')
missing=""
for p in $want; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
# Node.js with npm for the browser-side bundle and browser tests: any installed node will do.
if ! command -v npm >/dev/null 2>&1; then
  missing="$missing nodejs npm"
fi
if [ -n "$missing" ]; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -q --no-install-recommends $missing
fi

if [ -f package.json ] && [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund --silent
fi
