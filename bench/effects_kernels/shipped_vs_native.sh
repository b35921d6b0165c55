#!/usr/bin/env bash
# Times the kernel effects' applies in the shipped library (built by Zig's
# clang, scripts/ship.sh) beside the library of a native build (g++), in
# interleaved rounds of one process each, and prints each benchmark's time
# in the shipped library over its time in the native one: the median over the
# rounds and the spread (lowest and highest ratio). Both load the native
# build's stand-in base plugin, so only the effects library differs.
#
#   bench/effects_kernels/shipped_vs_native.sh <build-dir> <ship-plugins-dir> [rounds] [filter]
#
# The build dir must have KS_BUILD_BENCH=ON; the ship folder is what
# `scripts/ship.sh x86_64` leaves in build/ship-linux-x86_64/plugins. The
# filter defaults to the one-thread applies (kernel and table effects).
set -euo pipefail

build=$(realpath "${1:?usage: shipped_vs_native.sh <build-dir> <ship-plugins-dir> [rounds] [filter]}")
ship=$(realpath "${2:?usage: shipped_vs_native.sh <build-dir> <ship-plugins-dir> [rounds] [filter]}")
rounds=${3:-5}
filter=${4:-'Apply.*threads:1'}
benches=("$build/bench/effects_kernels/bench_kernel_effects" "$build/bench/effects/bench_table_effects")
for b in "${benches[@]}"; do
  [[ -x $b ]] || { echo "no $b: configure with -DKS_BUILD_BENCH=ON" >&2; exit 1; }
done
[[ -f $ship/libKSEffectsRaw.so ]] || { echo "no $ship/libKSEffectsRaw.so" >&2; exit 1; }

work=$(mktemp -d /tmp/ks-shipped-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/native" "$work/shipped"
ln -s "$build/plugins/libKSRawBitmap.so" "$build/plugins/libKSEffectsRaw.so" "$work/native/"
ln -s "$build/plugins/libKSRawBitmap.so" "$work/shipped/"
ln -s "$ship/libKSEffectsRaw.so" "$work/shipped/"

for ((r = 1; r <= rounds; ++r)); do
  # Alternate which library goes first, so that neither always meets a
  # warmer machine.
  if ((r % 2)); then order=(native shipped); else order=(shipped native); fi
  for side in "${order[@]}"; do
    for b in "${benches[@]}"; do
      KS_BENCH_PLUGIN_DIR=$work/$side "$b" --benchmark_filter="$filter" --benchmark_format=json \
        >"$work/$side.$r.$(basename "$b").json" 2>/dev/null
    done
  done
  echo "round $r of $rounds done" >&2
done

python3 - "$work" "$rounds" <<'PY'
import glob, json, os, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
def times(side, r):
    t = {}
    for f in glob.glob(os.path.join(work, f"{side}.{r}.*.json")):
        if os.path.getsize(f) == 0:  # the filter matched nothing in that program
            continue
        for b in json.load(open(f))["benchmarks"]:
            if b.get("run_type", "iteration") == "iteration" and "error_occurred" not in b:
                t[b["name"]] = b["real_time"]
    return t
ratios, native_ms = {}, {}
for r in range(1, rounds + 1):
    n, s = times("native", r), times("shipped", r)
    for name in n.keys() & s.keys():
        ratios.setdefault(name, []).append(s[name] / n[name])
        native_ms.setdefault(name, []).append(n[name])
print(f"shipped (Zig clang) time / native (g++) time, {rounds} interleaved rounds")
print(f"{'benchmark':58} {'native ms':>9} {'median':>7} {'lowest':>7} {'highest':>7}")
for name in sorted(ratios):
    v = ratios[name]
    print(f"{name:58} {statistics.median(native_ms[name]):9.2f} {statistics.median(v):7.3f} "
          f"{min(v):7.3f} {max(v):7.3f}")
PY
