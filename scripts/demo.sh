#!/usr/bin/env bash
# The main job: builds the plugins, the stand-in host and the tools, then runs
# the demo on the sample data under demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh demo
dir=${KS_BUILD_ROOT:-build}/demo
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKS_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null

bin="$(cd "$dir/bin" && pwd)"
export KS_PLUGIN_DIR="$(cd "$dir/plugins" && pwd)"
kszip() { "$bin/kszip" "$@"; }
kseffects() { "$bin/kseffects" "$@"; }
step() { printf '\n== %s\n' "$*"; }

out=demo-out
rm -rf "$out"
mkdir -p "$out/zip" "$out/effects"

# --- ZIP: create with a progress bar, list, append, extract, check ---------
work="$out/zip"
cp -R demo/tree "$work/tree"
mkdir -p "$work/tree/empty folder"  # git keeps no empty folders
# A few MiB more, so the progress bar has chunks to show.
python3 -c 'import random, sys; random.seed(8); sys.stdout.buffer.write(random.randbytes(3 << 20))' \
  >"$work/tree/binary/random-3MiB.bin"

step "kszip create --progress: $work/tree"
kszip create --progress "$work/demo.zip" "$work/tree"

step "kszip list"
kszip list "$work/demo.zip"
kszip list --json "$work/demo.zip" >"$work/list.json"
echo "(JSON listing in $work/list.json)"

step "kszip add and kszip mkdir: appending to the archive"
printf 'Appended after the archive was made.\n' >"$work/appended – nota bene.txt"
kszip add --progress "$work/demo.zip" "$work/appended – nota bene.txt"
kszip mkdir "$work/demo.zip" "later/" "an empty directory entry"
kszip list "$work/demo.zip" | tail -n 2

step "kszip extract into another folder, compared with the original"
kszip extract "$work/demo.zip" "$work/extracted"
diff -r "$work/tree" "$work/extracted/tree"
cmp "$work/appended – nota bene.txt" "$work/extracted/appended – nota bene.txt"
test -d "$work/extracted/later"
echo "extracted tree is identical to the original"

index=$(kszip list "$work/demo.zip" | awk -F'\t' '$2 == "tree/README.txt" { print $1 }')
step "kszip cat of entry $index, tree/README.txt"
kszip cat "$work/demo.zip" "$index" >"$work/README.from-zip"
cat "$work/README.from-zip"
cmp "$work/README.from-zip" "$work/tree/README.txt"

step "unzip -t"
LC_ALL=C.UTF-8 unzip -t "$work/demo.zip"

# --- Effects: every effect on the sample image, some with a mask -----------
img=demo/images/sample.png
mask=demo/images/mask.png
fx="$out/effects"
sheet=()
effect() {  # effect LABEL FILE kseffects-arguments...
  local label=$1 file=$2
  shift 2
  kseffects "$@" "$img" "$fx/$file.png"
  printf '  %-36s %s\n' "$label" "$fx/$file.png"
  sheet+=("$label=$fx/$file.png")
}

step "kseffects on $img"
cp "$img" "$fx/original.png"
sheet+=("original=$fx/original.png")
effect "map: posterize red" map map --lut-file demo/images/posterize-invert.lut
effect "contrast-stretch" contrast-stretch contrast-stretch
effect "equalize" equalize equalize
effect "equalize, masked" equalize-masked equalize --mask "$mask"
effect "exposure 2.5" exposure exposure --exposure 2.5
effect "gain 0.8 bias 0.35" gain gain --gain 0.8 --bias 0.35
effect "rank-order median" median rank-order --type median
effect "rank-order min" min rank-order --type min
effect "rank-order max" max rank-order --type max --async
effect "median, masked" median-masked rank-order --type median --mask "$mask"
effect "replace red, shaded" replace-shaded replace-color --source 185,65,60,255 \
  --fill 60,120,220,255 --tolerance 10 --shading
effect "replace outside red" replace-outer replace-color --source 185,65,60,255 \
  --fill 240,240,240,255 --tolerance 10 --outer-fill --in-place
effect "keep red" selective-red selective-color --color 185,65,60,255:0.1
effect "sepia, keep blue" selective-sepia selective-color --color 70,80,185,255:0.1 \
  --background sepia --layout bgra
effect "keep green, masked" selective-masked selective-color \
  --color 65,160,75,255:0.1 --mask "$mask"
effect "background mask" background-mask background-mask \
  --color 185,65,60,255:0.1 --color 65,160,75,255:0.1
cp "$mask" "$fx/mask.png"
sheet+=("mask (white: kept)=$fx/mask.png")

step "16-bit RGBA sample, stored as ARGB, asynchronously"
kseffects contrast-stretch --layout argb --async demo/images/sample16.png "$fx/stretch16.png"
echo "  $fx/stretch16.png"
sheet+=("16-bit argb stretch=$fx/stretch16.png")

step "contact sheet"
"$bin/ks-contact-sheet" --columns 4 --title "KSEffectsRaw on the demo image" \
  "$out/contact-sheet.png" "${sheet[@]}"
echo "$out/contact-sheet.png"

step "done: archive, listing and extracted tree in $work, images in $fx"
