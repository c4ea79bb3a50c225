#!/usr/bin/env bash
# Installs what is missing, builds the release tree and runs the main program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release
exec build/release/sharer/app/zelv --headless "$@"
