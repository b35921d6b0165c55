#!/usr/bin/env bash
# Extraction of one large deflated entry by several extractors side by side,
# in one run, beside bsdtar: the shipped libraries, each driven by kszip in
# the stand-in host (a Windows one under Wine), so that what is timed is the
# file a user installs. Rounds are interleaved, so that a busy machine slows
# every contender alike; each line gives the median and the best round, and
# the speed against bsdtar (its median time over the contender's).
#
#   bench/zip/extract_codecs.sh [--mib N] [--rounds N] [--work DIR] NAME=COMMAND...
#
# COMMAND is run by bash in the work folder with the archive and an empty
# destination folder appended, for example
#   "shipped x86-64=build/release/bin/kszip extract --plugins build/ship-linux-x86_64/plugins"
#   "Windows x86-64=bash scripts/wine.sh build/windows-x86_64/bin/kszip.exe extract --plugins build/windows-x86_64/plugins"
# Paths are taken from the folder the script is started in. Started through
# bench/zip/without_libisal.sh, the whole run is as on a machine without
# ISA-L's shared library, and a contender whose command begins with
# LD_LIBRARY_PATH=$LIBISAL_COPY has it back (the single quotes keep the
# variable for the contender's shell). The entry (default 256 MiB) is a mix of text, machine code and
# noise, deflated at level 6 by Python's zipfile (zlib); with a work folder
# from an earlier run, its big.bin is taken as it is.
set -euo pipefail

mib=256 rounds=5 work=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --mib) mib=${2:?}; shift 2 ;;
    --rounds) rounds=${2:?}; shift 2 ;;
    --work) work=${2:?}; shift 2 ;;
    --) shift; break ;;
    -*) echo "extract_codecs.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[[ $# -gt 0 ]] || { echo "usage: extract_codecs.sh [--mib N] [--rounds N] [--work DIR] NAME=COMMAND..." >&2; exit 2; }
command -v bsdtar >/dev/null || { echo "extract_codecs.sh: bsdtar is not installed (libarchive-tools)" >&2; exit 1; }
names=("bsdtar -x") commands=('x() { bsdtar -xf "$1" -C "$2"; }; x')
for c in "$@"; do
  [[ $c == ?*=?* ]] || { echo "extract_codecs.sh: '$c' is not NAME=COMMAND" >&2; exit 2; }
  names+=("${c%%=*}") commands+=("${c#*=}")
done
start_dir=$PWD
work=${work:-$(mktemp -d /tmp/ks-codecs-XXXXXX)}
mkdir -p "$work"
cd "$work"

if [[ ! -f big.bin || $(stat -c %s big.bin) -ne $((mib << 20)) ]]; then
  echo "making a ${mib} MiB input of text, machine code and noise..."
  set +o pipefail  # head ends each pipe early
  find /usr/include -name '*.h' -exec cat {} + 2>/dev/null | head -c $((48 << 20)) > text.part
  cat /usr/lib/x86_64-linux-gnu/*.so* 2>/dev/null | head -c $((48 << 20)) > code.part
  rm -f big.bin
  for ((i = 0; i < (mib + 3) / 4; ++i)); do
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
if [[ ! -f e.zip || e.zip -ot big.bin ]]; then
  python3 -c 'import sys, zipfile
with zipfile.ZipFile("e.zip", "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    z.write("big.bin")'
fi
# A one-byte entry: what a contender takes to start and end (Wine's start of
# a process is a good part of a Windows program's time).
printf x >tiny.bin
python3 -c 'import zipfile; zipfile.ZipFile("tiny.zip", "w", zipfile.ZIP_DEFLATED).write("tiny.bin")'

cat big.bin e.zip >/dev/null
echo "entry: $mib MiB, deflated to $(( $(stat -c %s e.zip) >> 20 )) MiB; $rounds rounds"

# extract <index> <archive>: prints the nanoseconds contender <index> takes
# to extract <archive> into a fresh out/, from the start of its process to
# its end (start-up included, Wine's too).
extract() {
  rm -rf out && mkdir out && sync
  local t0
  t0=$(date +%s%N)
  (cd "$start_dir" && bash -c "${commands[$1]} \"\$0\" \"\$1\"" "$work/$2" "$work/out") >/dev/null ||
    { echo "${names[$1]}: failed on $2" >&2; return 1; }
  echo $(( $(date +%s%N) - t0 ))
}
took=() started=()
for ((r = 0; r < rounds; ++r)); do
  for i in "${!names[@]}"; do
    took[i]+="$(extract "$i" e.zip) "
    cmp -s big.bin out/big.bin || { echo "${names[i]}: output differs" >&2; exit 1; }
    started[i]+="$(extract "$i" tiny.zip) "
    cmp -s tiny.bin out/tiny.bin || { echo "${names[i]}: output differs" >&2; exit 1; }
  done
done
rm -rf out

# Per contender: the median and best round on the entry, its speed against
# bsdtar's; then its median start-up (the one-byte entry) and the speed
# against bsdtar with each one's start-up taken out.
python3 - "$mib" "${#names[@]}" "${names[@]}" "${took[@]}" "${started[@]}" <<'PY'
import statistics, sys
mib, n = int(sys.argv[1]), int(sys.argv[2])
names = sys.argv[3:3 + n]
runs = [[int(t) / 1e9 for t in s.split()] for s in sys.argv[3 + n:3 + 2 * n]]
starts = [statistics.median(int(t) / 1e9 for t in s.split()) for s in sys.argv[3 + 2 * n:]]
med = [statistics.median(r) for r in runs]
rate = lambda s: (mib << 20) / s / 1e6
print("%-44s %8s %6s %9s %9s %7s %13s" % ("", "median s", "MB/s", "best MB/s", "vs bsdtar",
                                          "start s", "without start"))
for name, r, m, s in zip(names, runs, med, starts):
    print("%-44s %8.3f %6.0f %9.0f %8.2fx %7.3f %12.2fx" % (
        name, m, rate(m), rate(min(r)), med[0] / m, s, (med[0] - starts[0]) / (m - s)))
PY
echo "work dir: $work"
