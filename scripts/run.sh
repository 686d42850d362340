#!/usr/bin/env bash
# Builds the program and starts it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target halvex-zuvova
if [ -x scripts/install-desktop.sh ]; then bash scripts/install-desktop.sh "$here/build/halvex-zuvova"; fi
exec "$here/build/halvex-zuvova" "$@"
