#!/usr/bin/env bash
# Installs what is needed, builds and starts the device application with its
# bundled default data; under Xvfb when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release -DMOXEL_BUILD_TESTS=OFF -DMOXEL_BUILD_BENCH=OFF
app=build/release/bin/moxelpreview
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 800x480x24" "$app"
else
  exec "$app"
fi
