#!/usr/bin/env bash
# Configures and builds one variant: build.sh <dir> [cmake options...]
# Uses Ninja where it is installed (a folder configured before keeps its generator).
# JOBS sets the number of parallel jobs (default: all processors).
set -euo pipefail
cd "$(dirname "$0")/.."
dir="$1"; shift
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
generator=()
if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
  generator=(-G Ninja)
fi
cmake -S . -B "$dir" "${generator[@]}" "$@" >/dev/null
cmake --build "$dir" -j "$jobs"
