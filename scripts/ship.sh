#!/usr/bin/env bash
# Builds the shipped libraries with Zig (the ship-* presets of
# CMakePresets.json, on cmake/toolchain-zig-*.cmake): for
# Linux libKSZipArchives.so and libKSEffectsRaw.so against an old glibc
# (cmake/glibc-baseline.cmake), for macOS and Windows on ARM64 the
# libraries this machine builds but cannot run:
#   ship.sh [--root ROOT] TARGET...
#   TARGET: x86_64, x86, arm64 or armhf (Linux); macos-arm64, macos-x86_64,
#   macos (both, joined into universal files); windows-arm64
# Each goes to ROOT/ship-linux-TARGET/plugins/ (Linux) or ROOT/ship-TARGET/plugins/
# (ROOT: $KS_BUILD_ROOT or build), the files the test configurations load and
# the packages hold. Logs beside the build folder; the CPU time of the build
# in that folder's name with .build.time (user, system and wall seconds).
set -uo pipefail
cd "$(dirname "$0")/.."
root=${KS_BUILD_ROOT:-build}
if [[ ${1:-} == --root ]]; then root=${2:?}; shift 2; fi
[[ $# -gt 0 ]] || { echo "usage: ship.sh [--root ROOT] x86_64|x86|arm64|armhf|macos[-arm64|-x86_64]|windows-arm64..." >&2; exit 2; }
jobs=${KS_JOBS:-$(nproc)}
zig=$(bash scripts/zig.sh) || exit 1
export KS_ZIG=$zig
mkdir -p "$root"
status=0
for target in "$@"; do
  if [[ $target == macos ]]; then
    rm -rf "$root/ship-macos"
    bash scripts/ship.sh --root "$root" macos-arm64 macos-x86_64 &&
      bash scripts/mac-universal.sh "$root/ship-macos-arm64" "$root/ship-macos-x86_64" "$root/ship-macos" ||
        { echo "ship.sh: macos: FAILED" >&2; status=1; }
    continue
  fi
  case $target in
    macos-* | windows-*) preset=ship-$target ;;
    *) preset=ship-linux-$target ;;
  esac
  dir=$root/$preset
  rm -f "$dir.build.time"  # a failed run reports no earlier run's time
  if ! cmake --preset "$preset" -B "$dir" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"; echo "ship.sh: $target: configuration FAILED" >&2; status=1; continue
  fi
  if ! /usr/bin/time -o "$dir.build.time" -f '%U %S %e' \
         cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1; then
    tail -n 60 "$dir.build.log"; echo "ship.sh: $target: build FAILED" >&2; status=1; continue
  fi
done
exit $status
