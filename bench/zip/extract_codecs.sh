#!/usr/bin/env bash
# Extraction of one large deflated entry by the engine with each inflate
# codec, beside another build of the engine (the one to compare against) and
# bsdtar, in one run. Rounds are interleaved so that a busy machine slows
# every contender alike; each line gives the median and the best round.
#
#   bench/zip/extract_codecs.sh <build-dir> <other-build-dir> [work-dir] [MiB] [rounds]
#
# Both build dirs need KS_BUILD_BENCH=ON (bench/engine/ks_zip_engine_tool).
# The entry is a mix of text, machine code and noise; with a work dir from
# bench/engine/peers.sh, its big.bin is taken as it is. Defaults: 1024 MiB,
# 5 rounds. The build's codec is ISA-L where libisal.so.2 loads, and zlib with
# KS_ZIP_CODEC=zlib.
set -euo pipefail

tool=$(realpath "${1:?usage: extract_codecs.sh <build-dir> <other-build-dir> [work-dir] [MiB] [rounds]}/bench/engine/ks_zip_engine_tool")
other=$(realpath "${2:?usage: extract_codecs.sh <build-dir> <other-build-dir> [work-dir] [MiB] [rounds]}/bench/engine/ks_zip_engine_tool")
work=${3:-$(mktemp -d /tmp/ks-codecs-XXXXXX)}
mib=${4:-1024}
rounds=${5:-5}
for t in "$tool" "$other"; do
  [[ -x $t ]] || { echo "no $t: configure with -DKS_BUILD_BENCH=ON" >&2; exit 1; }
done
mkdir -p "$work"
cd "$work"

if [[ ! -f big.bin || $(stat -c %s big.bin) -ne $((mib << 20)) ]]; then
  echo "making a ${mib} MiB input of text, machine code and noise..."
  set +o pipefail  # head ends each pipe early
  find /usr/include -name '*.h' -exec cat {} + 2>/dev/null | head -c $((48 << 20)) > text.part
  cat /usr/lib/x86_64-linux-gnu/*.so* 2>/dev/null | head -c $((48 << 20)) > code.part
  rm -f big.bin
  for ((i = 0; i < mib / 4; ++i)); do
    case $((i % 3)) in
      0) tail -c +$(((i * 7919 % 44) << 20)) text.part | head -c $((4 << 20)) ;;
      1) tail -c +$(((i * 104729 % 44) << 20)) code.part | head -c $((4 << 20)) ;;
      2) head -c $((4 << 20)) /dev/urandom ;;
    esac >> big.bin
  done
  rm -f text.part code.part
  set -o pipefail
  truncate -s $((mib << 20)) big.bin
fi
rm -f e.zip
"$other" add e.zip 6 big.bin >/dev/null
cat big.bin e.zip >/dev/null
echo "entry: $(du -m big.bin | cut -f1) MiB, deflated to $(du -m e.zip | cut -f1) MiB"

names=("other build" "this build, ISA-L" "this build, zlib" "bsdtar -x")
run() {  # run <index>: extracts e.zip into a fresh out/ with contender <index>
  rm -rf out && mkdir out
  case $1 in
    0) "$other" extract e.zip out ;;
    1) "$tool" extract e.zip out ;;
    2) KS_ZIP_CODEC=zlib "$tool" extract e.zip out ;;
    3) bsdtar -xf e.zip -C out ;;
  esac >/dev/null
  cmp -s big.bin out/big.bin || { echo "${names[$1]}: output differs" >&2; exit 1; }
}
declare -A took
for ((r = 0; r < rounds; ++r)); do
  for i in 0 1 2 3; do
    sync
    start=$(date +%s.%N)
    run "$i"
    took[$i]+="$(python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$start" "$(date +%s.%N)") "
  done
done
rm -rf out

python3 - "$mib" "${took[0]}" "${took[1]}" "${took[2]}" "${took[3]}" "${names[@]}" <<'PY'
import statistics, sys
mib = int(sys.argv[1])
runs = [[float(t) for t in s.split()] for s in sys.argv[2:6]]
names = sys.argv[6:10]
med = [statistics.median(r) for r in runs]
print("%-20s %9s %9s %9s %12s" % ("", "median s", "MB/s", "best MB/s", "speed vs other"))
for name, r, m in zip(names, runs, med):
    rate = lambda s: (mib << 20) / s / 1e6
    print("%-20s %9.3f %9.0f %9.0f %12.3f" % (name, m, rate(m), rate(min(r)), med[0] / m))
print("ISA-L against the other build: %+.1f %% time" % (100 * (med[1] / med[0] - 1)))
PY
echo "work dir: $work"
