#!/usr/bin/env bash
# Rebuilds the seed corpora under fuzz/corpus/ (archives: for the engine
# reader and the ZIP plugin; effects) from real tools (Info-ZIP zip,
# python3 zipfile, 7-Zip), our own writer and the crafted-archive builder.
# Usage: fuzz/make_corpus.sh <build dir with ks_zip_engine built>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: make_corpus.sh <build dir>}
zipc="$here/corpus/archives"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$zipc" "$here/corpus/effects"

# A small tree to archive.
src="$work/src"
mkdir -p "$src/docs/sub" "$src/empty"
for i in $(seq 1 40); do echo "line $i of a small text file"; done >"$src/docs/text.txt"
printf 'ab' >"$src/tiny.bin"
: >"$src/docs/sub/zero.txt"
head -c 700 /dev/urandom >"$src/random.bin"
printf 'caf\xc3\xa9' >"$src/docs/caf$(printf '\xc3\xa9').txt"

(cd "$src" && zip -q -r -X "$work/infozip-deflated.zip" . &&
  zip -q -r -X -0 "$work/infozip-stored.zip" . &&
  zip -q -r -X -fz "$work/infozip-zip64.zip" docs &&
  zip -q -X -P secret "$work/infozip-encrypted.zip" tiny.bin docs/text.txt &&
  printf 'an archive comment\n' | zip -q -X -z "$work/infozip-comment.zip" tiny.bin &&
  zip -q -r -X - docs >"$work/infozip-streamed.zip")
(cd "$src" && 7zz a -tzip -bd -bso0 "$work/7zip-deflated.zip" . &&
  7zz a -tzip -mx=0 -bd -bso0 "$work/7zip-stored.zip" docs &&
  7zz a -tzip -mm=Deflate64 -bd -bso0 "$work/7zip-deflate64.zip" docs/text.txt)
python3 - "$work" "$src" <<'PY'
import io, os, sys, zipfile
work, src = sys.argv[1], sys.argv[2]
text = open(os.path.join(src, "docs/text.txt"), "rb").read()
with zipfile.ZipFile(os.path.join(work, "python-deflated.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("docs/text.txt", text)
    z.writestr("folder/", b"")
    z.writestr(zipfile.ZipInfo("with comment.txt"), b"x")
    z.comment = b"python comment"
with zipfile.ZipFile(os.path.join(work, "python-zip64.zip"), "w", zipfile.ZIP_STORED) as z:
    with z.open("forced.txt", "w", force_zip64=True) as f:
        f.write(text)
# Written to a stream that cannot seek: every entry has a data descriptor.
class NoSeek(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
with open(os.path.join(work, "python-descriptors.zip"), "wb") as raw:
    with zipfile.ZipFile(NoSeek(raw), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("a.txt", text)
        z.writestr("b.txt", b"short")
with zipfile.ZipFile(os.path.join(work, "python-bzip2.zip"), "w", zipfile.ZIP_BZIP2) as z:
    z.writestr("b.txt", text)
# Data prepended without adjusting offsets, as self-extracting archives do.
plain = open(os.path.join(work, "python-deflated.zip"), "rb").read()
open(os.path.join(work, "python-prepended.zip"), "wb").write(b"#!stub\n" * 20 + plain)
PY

mkdir -p "$work/tools"
cxx=${CXX:-g++}
"$cxx" -std=c++20 -O1 -I"$here/../zip/engine/include" "$here/tools/engine_writer.cpp" \
  "$build/zip/engine/libks_zip_engine.a" $(ls "$build/isal/lib/libisal.a" 2>/dev/null) -lz \
  -o "$work/tools/engine_writer"
"$work/tools/engine_writer" "$work" "$work/tools"
"$cxx" -std=c++20 -O1 -I"$here/../tests/hardening" "$here/tools/crafted.cpp" -lz -o "$work/tools/crafted"
"$work/tools/crafted" "$work"

rm -f "$zipc"/*.zip
for f in "$work"/*.zip; do
  size=$(stat -c %s "$f")
  if ((size > 8192)); then echo "skipping $(basename "$f"): $size bytes" >&2; continue; fi
  cp "$f" "$zipc/"
done

# Effects: the first bytes choose effect, format, size, padding; the rest are
# settings and pixels. Two seeds per effect (a synchronous and an
# asynchronous form).
python3 - "$here/corpus/effects" <<'PY'
import os, random, sys
out = sys.argv[1]
rng = random.Random(9)
for old in os.listdir(out):
    if old.startswith("seed-"): os.remove(os.path.join(out, old))
for effect in range(8):
    for form in (0, 2):
        head = bytes([effect, rng.randrange(22), 3 + rng.randrange(14), 2 + rng.randrange(9),
                      rng.randrange(8)])
        body = bytes(rng.randrange(256) for _ in range(120 + rng.randrange(200)))
        # The form byte sits after the settings; put it at several places.
        data = bytearray(head + body)
        for at in range(20, min(len(data), 60), 7):
            data[at] = form
        open(os.path.join(out, f"seed-e{effect}-f{form}"), "wb").write(bytes(data))
PY
ls -l "$zipc" | tail -n +2 | wc -l
