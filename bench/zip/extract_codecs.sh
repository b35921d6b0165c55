#!/usr/bin/env bash
# Extraction of one large deflated entry by several extractors side by side,
# in one run, beside bsdtar: the shipped libraries, each driven by kszip in
# the stand-in host (a Windows one under Wine), so that what is timed is the
# file a user installs. Rounds are interleaved, so that a busy machine slows
# every contender alike; each line gives the median and the best round, and
# the speed against bsdtar (its median time over the contender's).
#
#   bench/zip/extract_codecs.sh [--mib N] [--rounds N] [--work DIR] [--tree] [--syscalls] NAME=COMMAND...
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
#
# --tree times a tree instead: 33,744 files of 1 byte to 64 KiB (cut from
# big.bin) in 602 folders two deep, as ExtractAll meets a source tree, and
# checks each extraction against Python's. --syscalls then runs each
# contender once more under strace and gives its openat and close calls per
# file (the folders' opens are what a walk adds to the files' own).
set -euo pipefail

mib=256 rounds=5 work="" tree=0 syscalls=0
while [[ $# -gt 0 ]]; do
  case $1 in
    --mib) mib=${2:?}; shift 2 ;;
    --rounds) rounds=${2:?}; shift 2 ;;
    --work) work=${2:?}; shift 2 ;;
    --tree) tree=1; shift ;;
    --syscalls) syscalls=1; shift ;;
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
here=$(cd "$(dirname "$0")" && pwd)
work=${work:-$(mktemp -d /tmp/ks-codecs-XXXXXX)}
mkdir -p "$work"
work=$(realpath "$work")
cd "$work"

bash "$here/mixed_input.sh" "$mib"
if [[ ! -f e.zip || e.zip -ot big.bin ]]; then
  python3 -c 'import sys, zipfile
with zipfile.ZipFile("e.zip", "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    z.write("big.bin")'
fi
if ((tree)) && [[ ! -f tree.zip || tree.zip -ot big.bin ]]; then
  echo "making a tree of 33744 files in 602 folders..."
  rm -rf ref
  python3 - <<'PY'
import random, zipfile
rnd = random.Random(26)
folders = []
for a in range(7):
    folders.append('tree/t%d' % a)
    folders += ['tree/t%d/s%02d' % (a, b) for b in range(85)]
data = open('big.bin', 'rb').read(16 << 20)
files = 33744
with zipfile.ZipFile('tree.zip', 'w', zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for k in range(files):
        size = int(rnd.lognormvariate(7.5, 1.0)) % (64 << 10) + 1
        at = rnd.randrange(0, len(data) - size)
        z.writestr('%s/f%05d.txt' % (folders[k * len(folders) // files], k), data[at:at + size])
PY
fi
# What each extraction of the tree is checked against.
if ((tree)) && [[ ! -d ref ]]; then
  python3 -c 'import zipfile; zipfile.ZipFile("tree.zip").extractall("ref")'
fi
# A one-byte entry: what a contender takes to start and end (Wine's start of
# a process is a good part of a Windows program's time).
printf x >tiny.bin
python3 -c 'import zipfile; zipfile.ZipFile("tiny.zip", "w", zipfile.ZIP_DEFLATED).write("tiny.bin")'

archive=e.zip bytes=$((mib << 20))
same() { cmp -s big.bin out/big.bin; }
if ((tree)); then
  archive=tree.zip
  bytes=$(python3 -c 'import zipfile; print(sum(i.file_size for i in zipfile.ZipFile("tree.zip").infolist()))')
  same() { diff -r -q ref out >/dev/null; }
  echo "tree: $(unzip -Z1 tree.zip | wc -l) files, deflated to $(( $(stat -c %s tree.zip) >> 20 )) MiB; $rounds rounds"
else
  echo "entry: $mib MiB, deflated to $(( $(stat -c %s e.zip) >> 20 )) MiB; $rounds rounds"
fi
cat big.bin "$archive" >/dev/null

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
    took[i]+="$(extract "$i" "$archive") "
    same || { echo "${names[i]}: output differs" >&2; exit 1; }
    started[i]+="$(extract "$i" tiny.zip) "
    cmp -s tiny.bin out/tiny.bin || { echo "${names[i]}: output differs" >&2; exit 1; }
  done
done
rm -rf out

# Per contender: the median and best round, its speed against bsdtar's (the
# medians' ratio, and the lowest and highest of the rounds' own ratios); then
# its median start-up (the one-byte entry) and the speed against bsdtar with
# each one's start-up taken out.
python3 - "$bytes" "${#names[@]}" "${names[@]}" "${took[@]}" "${started[@]}" <<'PY'
import statistics, sys
size, n = int(sys.argv[1]), int(sys.argv[2])
names = sys.argv[3:3 + n]
runs = [[int(t) / 1e9 for t in s.split()] for s in sys.argv[3 + n:3 + 2 * n]]
starts = [statistics.median(int(t) / 1e9 for t in s.split()) for s in sys.argv[3 + 2 * n:]]
med = [statistics.median(r) for r in runs]
rate = lambda s: size / s / 1e6
print("%-44s %8s %6s %9s %9s %13s %7s %13s" % ("", "median s", "MB/s", "best MB/s", "vs bsdtar",
                                               "rounds", "start s", "without start"))
for name, r, m, s in zip(names, runs, med, starts):
    each = [b / t for b, t in zip(runs[0], r)]
    print("%-44s %8.3f %6.0f %9.0f %8.2fx %6.2f-%.2fx %7.3f %12.2fx" % (
        name, m, rate(m), rate(min(r)), med[0] / m, min(each), max(each), s,
        (med[0] - starts[0]) / (m - s)))
PY
if ((syscalls)); then
  command -v strace >/dev/null || { echo "extract_codecs.sh: --syscalls needs strace" >&2; exit 1; }
  files=$(unzip -Z1 "$archive" | grep -vc '/$')
  echo "calls per file, one run each under strace -f ($files files):"
  for i in "${!names[@]}"; do
    rm -rf out && mkdir out
    (cd "$start_dir" && strace -f -c -o "$work/calls.txt" -e trace=openat,close \
      bash -c "${commands[$i]} \"\$0\" \"\$1\"" "$work/$archive" "$work/out") >/dev/null
    # The contender's own calls and its shell's, which are a few dozen in all.
    awk -v name="${names[i]}" -v files="$files" '
      $NF == "openat" || $NF == "close" { n[$NF] = $4 }
      END { printf "  %-42s openat %6.2f  close %6.2f\n", name, n["openat"] / files, n["close"] / files }
    ' "$work/calls.txt"
  done
  rm -rf out
fi
echo "work dir: $work"
