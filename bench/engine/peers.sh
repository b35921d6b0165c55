#!/usr/bin/env bash
# Times the engine (through ks_zip_engine_tool) beside other ZIP tools on a
# mixed file and a tree of small files, one thread each, and prints a table
# with each peer's time over the engine's.
#
#   bench/engine/peers.sh <build-dir> [work-dir] [file-MiB] [tree-files]
#
# The build dir must have KS_BUILD_BENCH=ON. Defaults: 1024 MiB, 20000 files.
# Peers missing from the machine are skipped (Debian: zip unzip 7zip
# libarchive-tools ziptool python3 time).
set -euo pipefail

build=${1:?usage: peers.sh <build-dir> [work-dir] [file-MiB] [tree-files]}
work=${2:-$(mktemp -d /tmp/ks-peers-XXXXXX)}
mib=${3:-1024}
files=${4:-20000}
tool=$(realpath "$build/bench/engine/ks_zip_engine_tool")
[[ -x $tool ]] || { echo "no $tool: configure with -DKS_BUILD_BENCH=ON" >&2; exit 1; }
mkdir -p "$work"
cd "$work"
seven=$(command -v 7z || command -v 7zz || true)
have() { command -v "$1" >/dev/null 2>&1; }

# ---- inputs ---------------------------------------------------------------
if [[ ! -f big.bin || $(stat -c %s big.bin) -ne $((mib << 20)) ]]; then
  echo "making a ${mib} MiB mixed file (text, machine code, noise)..."
  python3 - "$mib" <<'PY'
import glob, os, sys
size = int(sys.argv[1]) << 20
def corpus(pattern, limit=64 << 20):
    out = bytearray()
    for p in sorted(glob.glob(pattern, recursive=True)):
        try:
            out += open(p, 'rb').read()
        except OSError:
            pass
        if len(out) > limit:
            break
    return bytes(out) or os.urandom(1 << 20)
text = corpus('/usr/include/**/*.h')
code = corpus('/usr/lib/x86_64-linux-gnu/*.so*')
with open('big.bin', 'wb') as f:
    left, i = size, 0
    while left > 0:
        kind = i % 3
        n = min(left, 4 << 20)
        if kind == 0:
            start = (i * 7919 << 10) % max(1, len(text) - n)
            block = (text * (1 + n // len(text) + 1))[start:start + n]
        elif kind == 1:
            start = (i * 104729 << 10) % max(1, len(code) - n)
            block = (code * (1 + n // len(code) + 1))[start:start + n]
        else:
            block = os.urandom(n)
        f.write(block[:n])
        left -= n
        i += 1
PY
fi
if [[ ! -d tree || $(find tree -type f | wc -l) -ne $files ]]; then
  echo "making a tree of $files files..."
  rm -rf tree
  python3 - "$files" <<'PY'
import os, random, sys
n = int(sys.argv[1])
rnd = random.Random(42)
big = open('big.bin', 'rb')
size = os.path.getsize('big.bin')
for i in range(n):
    d = os.path.join('tree', 'd%03d' % (i // 100), 's%d' % (i % 7))
    os.makedirs(d, exist_ok=True)
    length = int(rnd.lognormvariate(8.5, 1.2)) % (256 << 10) + 1
    big.seek(rnd.randrange(0, size - length))
    with open(os.path.join(d, 'f%05d.dat' % i), 'wb') as f:
        f.write(big.read(length))
PY
fi
# Every tool reads its input from the page cache, the first one too.
cat big.bin > /dev/null
find tree -type f -exec cat {} + > /dev/null
sync
echo "files: big.bin $(du -m big.bin | cut -f1) MiB; tree $(find tree -type f | wc -l) files, $(du -sm tree | cut -f1) MiB"

# ---- timing -----------------------------------------------------------------
declare -A secs mem
measure() {  # measure <key> <command...>: wall seconds and peak RSS (KiB)
  local key=$1; shift
  sync
  local out
  /usr/bin/time -o .time -f '%e %M' "$@" >/dev/null 2>&1 || echo "  ($key exited non-zero)"
  out=$(tail -n 1 .time)
  secs[$key]=${out%% *}
  mem[$key]=${out##* }
  printf '  %-28s %8s s %8s KiB\n' "$key" "${secs[$key]}" "${mem[$key]}"
}
fresh() { rm -rf out; mkdir -p out; }

echo "== create, level 6, ${mib} MiB file"
rm -f *.zip
measure "engine add" "$tool" add e.zip 6 big.bin
measure "zlib deflate alone" "$tool" deflate big.bin 6
have zip && measure "Info-ZIP zip" zip -q -6 z.zip big.bin
have bsdtar && measure "bsdtar" bsdtar --format zip --options zip:compression-level=6 -cf b.zip big.bin
have ziptool && measure "libzip ziptool" env POSIXLY_CORRECT=1 ziptool -n l.zip add_file big.bin big.bin 0 -1 set_file_compression 0 deflate 6
[[ -n $seven ]] && measure "7-Zip" "$seven" a -tzip -mx=5 -mmt=1 s.zip big.bin
measure "python zipfile" python3 -c "import zipfile; zipfile.ZipFile('p.zip','w',zipfile.ZIP_DEFLATED,compresslevel=6).write('big.bin')"

echo "== extract the ${mib} MiB entry"
fresh; measure "engine to file" "$tool" extract e.zip out
measure "engine to memory" "$tool" extract-mem e.zip
fresh; have unzip && measure "Info-ZIP unzip" unzip -q -o e.zip -d out
fresh; have bsdtar && measure "bsdtar -x" bsdtar -xf e.zip -C out
fresh; have ziptool && measure "libzip ziptool cat" sh -c "ziptool e.zip cat 0 > out/big.bin"
fresh; [[ -n $seven ]] && measure "7-Zip x" "$seven" x -mmt=1 -y -oout e.zip
fresh; measure "python extractall" python3 -c "import zipfile; zipfile.ZipFile('e.zip').extractall('out')"

echo "== tree of $files files, level 6"
rm -f t*.zip
measure "engine tree add" "$tool" add te.zip 6 tree
have zip && measure "Info-ZIP tree" zip -q -r -6 tz.zip tree
have bsdtar && measure "bsdtar tree" bsdtar --format zip --options zip:compression-level=6 -cf tb.zip tree
[[ -n $seven ]] && measure "7-Zip tree" "$seven" a -tzip -mx=5 -mmt=1 ts.zip tree
measure "python tree" python3 -c "
import os, zipfile
with zipfile.ZipFile('tp.zip','w',zipfile.ZIP_DEFLATED,compresslevel=6) as z:
    for d,_,fs in os.walk('tree'):
        for f in fs: z.write(os.path.join(d,f))"
fresh; measure "engine tree extract" "$tool" extract te.zip out
fresh; have unzip && measure "unzip tree" unzip -q -o te.zip -d out
fresh; have bsdtar && measure "bsdtar tree -x" bsdtar -xf te.zip -C out
fresh; [[ -n $seven ]] && measure "7-Zip tree x" "$seven" x -mmt=1 -y -oout te.zip
fresh; measure "python tree extract" python3 -c "import zipfile; zipfile.ZipFile('te.zip').extractall('out')"

echo "== open and list 100000 entries"
python3 -c "
import zipfile
with zipfile.ZipFile('many.zip','w') as z:
    for i in range(100000): z.writestr('folder/sub/entry-%d.txt' % i, '')"
measure "engine list" "$tool" list many.zip
have unzip && measure "unzip -l" unzip -l many.zip
measure "python list" python3 -c "import zipfile; [(i.filename, i.file_size) for i in zipfile.ZipFile('many.zip').infolist()]"

if [[ ${KS_PEERS_4GIB:-1} == 1 ]]; then
  echo "== peak memory of a 4 GiB entry (sparse source, level 1)"
  truncate -s 4G huge.bin
  measure "engine start (list)" "$tool" list many.zip
  measure "engine add 4 GiB" "$tool" add huge.zip 1 huge.bin
  measure "engine extract 4 GiB" sh -c "'$tool' extract huge.zip out4 && rm -rf out4"
  rm -f huge.bin huge.zip
fi

ratio() { python3 -c "import sys; a,b=float(sys.argv[1]),float(sys.argv[2]); print('%.2f' % (a/b if b else 0))" "$1" "$2"; }
echo
echo "== ratios (peer time / engine time; above 1 means the engine is faster)"
row() {  # row <engine key> <peer keys...>
  local e=$1; shift
  for p in "$@"; do
    [[ -n ${secs[$p]:-} ]] || continue
    printf '  %-22s / %-22s %6s\n' "$p" "$e" "$(ratio "${secs[$p]}" "${secs[$e]}")"
  done
}
row "engine add" "zlib deflate alone" "Info-ZIP zip" "bsdtar" "libzip ziptool" "7-Zip" "python zipfile"
row "engine to file" "Info-ZIP unzip" "bsdtar -x" "libzip ziptool cat" "7-Zip x" "python extractall"
row "engine to memory" "Info-ZIP unzip" "bsdtar -x" "libzip ziptool cat" "7-Zip x" "python extractall"
row "engine tree add" "Info-ZIP tree" "bsdtar tree" "7-Zip tree" "python tree"
row "engine tree extract" "unzip tree" "bsdtar tree -x" "7-Zip tree x" "python tree extract"
row "engine list" "unzip -l" "python list"
echo "work dir: $work"
