#!/usr/bin/env bash
# Joins the arm64 and x86-64 builds of the Mac libraries into universal files,
# as the "Mac Universal" folder of a package holds them:
#   mac-universal.sh ARM64_BUILD X86_64_BUILD OUT
# From each build folder's plugins/ (libKSZipArchives.dylib and
# libKSEffectsRaw.dylib) into OUT/plugins/, and from its symbols/ into
# OUT/symbols/: the symbol files joined the same way, the two linker maps of
# each library one after the other (each names its architecture), and the
# facts of both builds' components. The slices go in unchanged, so each
# keeps its signature and its LC_UUID.
set -euo pipefail
[[ $# -eq 3 ]] || { echo "usage: mac-universal.sh ARM64_BUILD X86_64_BUILD OUT" >&2; exit 2; }
arm64=$1 x86_64=$2 out=$3
mkdir -p "$out/plugins" "$out/symbols"
join() {
  llvm-lipo-19 -create "$arm64/$1" "$x86_64/$1" -output "$out/$1.partial"
  mv -f "$out/$1.partial" "$out/$1"
}
for name in KSZipArchives KSEffectsRaw; do
  file=lib$name.dylib
  join "plugins/$file"
  if [[ -f $arm64/symbols/$file && -f $x86_64/symbols/$file ]]; then
    join "symbols/$file"
    cat "$arm64/symbols/$file.map" "$x86_64/symbols/$file.map" >"$out/symbols/$file.map"
  fi
done
# One fact a line; a fact both builds record must agree.
if [[ -f $arm64/symbols/components.txt && -f $x86_64/symbols/components.txt ]]; then
  sort -u "$arm64/symbols/components.txt" "$x86_64/symbols/components.txt" >"$out/symbols/components.txt"
  twice=$(cut -d= -f1 "$out/symbols/components.txt" | uniq -d)
  [[ -z $twice ]] || { echo "mac-universal.sh: the slices' builds disagree on: $twice" >&2; exit 1; }
fi
