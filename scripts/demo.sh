#!/usr/bin/env bash
# The main job: builds the plugins, the stand-in host and the tools, then runs
# the demo on the sample data under demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh demo
dir=${KS_BUILD_ROOT:-build}/demo
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKS_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null
plugins="$dir/plugins"
if [[ -x "$dir/standin/host/ks-registrations" ]]; then
  "$dir/standin/host/ks-registrations" "$plugins/libKSRawBitmap.so" "$plugins/libKSZipArchives.so" \
    "$plugins/libKSEffectsRaw.so"
fi
