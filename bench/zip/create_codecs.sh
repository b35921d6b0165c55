#!/usr/bin/env bash
# Creating an archive of one large file at level 6, side by side in one run:
# builds of the engine's tool (ks_zip_engine_tool add), such as one with
# ISA-L linked in and one with zlib alone (a second build folder configured
# with -DKS_CODEC=zlib), beside Info-ZIP's zip -6, bsdtar and Python's
# zipfile. Rounds are interleaved, so that a busy machine slows every tool
# alike. Each line gives the median and the best round and the speed against
# the first engine build named: the medians' ratio, and the lowest and
# highest of the rounds' own ratios. Every engine build must write the same
# archive, byte for byte.
#
#   bench/zip/create_codecs.sh [--mib N] [--rounds N] [--work DIR] NAME=TOOL...
#
# for example "zlib alone=build/zlib/bench/engine/ks_zip_engine_tool"
# "ISA-L=build/release/bench/engine/ks_zip_engine_tool" (build folders with
# -DKS_BUILD_BENCH=ON). The file (default 256 MiB) is the mix of text,
# machine code and noise that extract_codecs.sh extracts; with a work folder
# from an earlier run, its big.bin is taken as it is. Peers missing from the
# machine are left out (Debian: zip libarchive-tools python3).
set -euo pipefail

mib=256 rounds=5 work=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --mib) mib=${2:?}; shift 2 ;;
    --rounds) rounds=${2:?}; shift 2 ;;
    --work) work=${2:?}; shift 2 ;;
    --) shift; break ;;
    -*) echo "create_codecs.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[[ $# -gt 0 ]] || { echo "usage: create_codecs.sh [--mib N] [--rounds N] [--work DIR] NAME=TOOL..." >&2; exit 2; }
names=() commands=() engines=0
for c in "$@"; do
  [[ $c == ?*=?* ]] || { echo "create_codecs.sh: '$c' is not NAME=TOOL" >&2; exit 2; }
  tool=$(realpath "${c#*=}")
  [[ -x $tool ]] || { echo "create_codecs.sh: no tool $tool" >&2; exit 1; }
  names+=("${c%%=*}") commands+=("$(printf '%q add "$1" 6 big.bin' "$tool")")
  engines=$((engines + 1))
done
have() { command -v "$1" >/dev/null 2>&1; }
have zip && names+=("Info-ZIP zip -6") commands+=('zip -q -6 "$1" big.bin')
have bsdtar && names+=("bsdtar, level 6") \
  commands+=('bsdtar --format zip --options zip:compression-level=6 -cf "$1" big.bin')
have python3 && names+=("Python zipfile, level 6") commands+=('python3 -c "import sys, zipfile
zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED, compresslevel=6).write(\"big.bin\")" "$1"')
here=$(cd "$(dirname "$0")" && pwd)
work=${work:-$(mktemp -d /tmp/ks-create-XXXXXX)}
mkdir -p "$work"
work=$(realpath "$work")
cd "$work"
bash "$here/mixed_input.sh" "$mib"
cat big.bin >/dev/null
echo "file: $mib MiB; $rounds rounds"

# create <index>: prints the nanoseconds tool <index> takes to write out<index>.zip.
create() {
  rm -f "out$1.zip" && sync
  local t0
  t0=$(date +%s%N)
  bash -c "${commands[$1]}" create "out$1.zip" >/dev/null || { echo "${names[$1]}: failed" >&2; return 1; }
  echo $(( $(date +%s%N) - t0 ))
}
took=()
for ((r = 0; r < rounds; ++r)); do
  for i in "${!names[@]}"; do
    took[i]+="$(create "$i") "
  done
  for ((i = 1; i < engines; ++i)); do
    cmp -s out0.zip "out$i.zip" || { echo "${names[i]}: archive differs from ${names[0]}'s" >&2; exit 1; }
  done
done
sizes=()
for i in "${!names[@]}"; do sizes+=("$(stat -c %s "out$i.zip")"); done
rm -f out*.zip

python3 - "$mib" "${#names[@]}" "${names[@]}" "${took[@]}" "${sizes[@]}" <<'PY'
import statistics, sys
mib, n = int(sys.argv[1]), int(sys.argv[2])
names = sys.argv[3:3 + n]
runs = [[int(t) / 1e9 for t in s.split()] for s in sys.argv[3 + n:3 + 2 * n]]
sizes = [int(s) for s in sys.argv[3 + 2 * n:]]
med = [statistics.median(r) for r in runs]
print("%-36s %8s %6s %9s %13s %13s %8s" % ("", "median s", "MB/s", "best MB/s",
                                          "vs " + names[0][:10], "rounds", "MiB out"))
for name, r, m, size in zip(names, runs, med, sizes):
    each = [a / b for a, b in zip(runs[0], r)]
    print("%-36s %8.3f %6.0f %9.0f %12.2fx %6.2f-%.2fx %8.1f" % (
        name, m, (mib << 20) / m / 1e6, (mib << 20) / min(r) / 1e6, med[0] / m,
        min(each), max(each), size / 1048576))
PY
echo "work dir: $work"
