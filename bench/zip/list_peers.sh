#!/usr/bin/env bash
# Listing a large archive, side by side in one run: `kszip list` (the ZIP
# plugin in the stand-in host) against Python's zipfile walking infolist()
# and printing the same fields in the same form. Both outputs are compared
# byte for byte first, so the two do the same work; then hyperfine times
# them, each writing to /dev/null, and the ratio of the medians (Python's
# time over kszip's) is given with the spread of the rounds.
#
#   bench/zip/list_peers.sh [--entries N] [--runs N] [--work DIR] [KSZIP [PLUGINS]]
#
# KSZIP defaults to build/release/bin/kszip, PLUGINS to the plugins folder
# beside its bin folder; paths are taken from the folder the script is
# started in. The archive (default 100000 entries in folders of 1000, every
# other file deflated, every tenth with a comment) is made by Python's
# zipfile; with a work folder from an earlier run of the same size it is
# taken as it is.
set -euo pipefail

entries=100000 runs=20 work=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --entries) entries=${2:?}; shift 2 ;;
    --runs) runs=${2:?}; shift 2 ;;
    --work) work=${2:?}; shift 2 ;;
    --) shift; break ;;
    -*) echo "list_peers.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
kszip=$(realpath "${1:-build/release/bin/kszip}")
plugins=$(realpath "${2:-$(dirname "$kszip")/../plugins}")
[[ -x $kszip ]] || { echo "list_peers.sh: $kszip is not a program" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "list_peers.sh: hyperfine is not installed" >&2; exit 1; }
work=${work:-$(mktemp -d /tmp/ks-list-XXXXXX)}
mkdir -p "$work"
cd "$work"

cat >infolist.py <<'PY'
import sys, zipfile

# kszip's columns: index, name, directory, method, CRC-32, compressed and
# uncompressed size, encrypted, supported, local header offset, comment.
# The archive's names and comments are printable ASCII, so no escaping.
def flag(b):
    return "true" if b else "false"

out = sys.stdout
with zipfile.ZipFile(sys.argv[1]) as z:
    for i, e in enumerate(z.infolist()):
        encrypted = bool(e.flag_bits & 1)
        out.write("%d\t%s\t%s\t%d\t%08x\t%d\t%d\t%s\t%s\t%d\t%s\n" % (
            i, e.filename, flag(e.is_dir()), e.compress_type, e.CRC, e.compress_size,
            e.file_size, flag(encrypted), flag(e.compress_type in (0, 8) and not encrypted),
            e.header_offset, e.comment.decode("ascii")))
PY

if [[ ! -f list.zip || $(cat list.entries 2>/dev/null) != "$entries" ]]; then
  echo "making an archive of $entries entries..."
  python3 - "$entries" <<'PY'
import sys, zipfile
n = int(sys.argv[1])
with zipfile.ZipFile("list.zip", "w") as z:
    i = 0
    while i < n:
        folder = "dir%04d/" % (i // 1000)
        if i % 1000 == 0:
            z.writestr(folder, b"")
        else:
            e = zipfile.ZipInfo(folder + "file%07d.txt" % i, (2020, 1, 1, 0, 0, 0))
            e.compress_type = zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED
            if i % 10 == 0:
                e.comment = b"note %d" % i
            z.writestr(e, b"entry %d\n" % i * (i % 7 + 1))
        i += 1
PY
  echo "$entries" >list.entries
fi

"$kszip" list --plugins "$plugins" list.zip >kszip.out
python3 infolist.py list.zip >python.out
cmp -s kszip.out python.out || { echo "list_peers.sh: the two listings differ (see $work)" >&2; exit 1; }
echo "archive: $entries entries, $(( $(stat -c %s list.zip) >> 20 )) MiB; listings identical"

hyperfine -N --warmup 3 --runs "$runs" --export-json times.json \
  -n "kszip list" "$kszip list --plugins $plugins list.zip" \
  -n "Python infolist" "python3 infolist.py list.zip"

python3 - <<'PY'
import json, statistics
k, p = (r["times"] for r in json.load(open("times.json"))["results"])
mk, mp = statistics.median(k), statistics.median(p)
q = lambda t: statistics.quantiles(t, n=4)
print("kszip list: median %.1f ms; Python infolist: median %.1f ms" % (mk * 1e3, mp * 1e3))
print("kszip is %.2fx as fast as Python (medians; quartiles %.2fx to %.2fx)" % (
    mp / mk, q(p)[0] / q(k)[2], q(p)[2] / q(k)[0]))
PY
echo "work dir: $work"
