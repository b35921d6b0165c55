#!/usr/bin/env bash
# Builds the shipped Linux libraries, libKSZipArchives.so and
# libKSEffectsRaw.so, with Zig against an old glibc (cmake/toolchain-zig-*.cmake,
# cmake/glibc-baseline.cmake):
#   ship.sh [--root ROOT] TARGET...    TARGET: x86_64, x86, arm64 or armhf
# Each goes to ROOT/ship-linux-TARGET/plugins/ (ROOT: $KS_BUILD_ROOT or build),
# the files the test configurations load and the packages hold. Logs beside
# the build folder; the CPU time of the build in ROOT/ship-linux-TARGET.build.time.
set -uo pipefail
cd "$(dirname "$0")/.."
root=${KS_BUILD_ROOT:-build}
if [[ ${1:-} == --root ]]; then root=${2:?}; shift 2; fi
[[ $# -gt 0 ]] || { echo "usage: ship.sh [--root ROOT] x86_64|x86|arm64|armhf..." >&2; exit 2; }
jobs=${KS_JOBS:-$(nproc)}
zig=$(bash scripts/zig.sh) || exit 1
export KS_ZIG=$zig
mkdir -p "$root"
status=0
for target in "$@"; do
  toolchain=cmake/toolchain-zig-$target.cmake
  dir=$root/ship-linux-$target
  rm -f "$dir.build.time"  # a failed run reports no earlier run's time
  if [[ ! -f $toolchain ]]; then
    echo "ship.sh: no toolchain $toolchain" >&2; status=1; continue
  fi
  if ! cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
         -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKS_PLUGINS_ONLY=ON >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"; echo "ship.sh: $target: configuration FAILED" >&2; status=1; continue
  fi
  if ! /usr/bin/time -o "$dir.build.time" -f '%U %S' \
         cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1; then
    tail -n 60 "$dir.build.log"; echo "ship.sh: $target: build FAILED" >&2; status=1; continue
  fi
done
exit $status
