#!/usr/bin/env bash
# Joins the arm64 and x86-64 builds of the Mac libraries into universal files,
# as the "Mac Universal" folder of a package holds them:
#   mac-universal.sh ARM64_PLUGIN_DIR X86_64_PLUGIN_DIR OUT_DIR
# (libKSZipArchives.dylib and libKSEffectsRaw.dylib from each folder). The
# slices go in unchanged, so the arm64 one keeps the linker's signature.
set -euo pipefail
[[ $# -eq 3 ]] || { echo "usage: mac-universal.sh ARM64_PLUGIN_DIR X86_64_PLUGIN_DIR OUT_DIR" >&2; exit 2; }
arm64=$1 x86_64=$2 out=$3
mkdir -p "$out"
for name in KSZipArchives KSEffectsRaw; do
  file=lib$name.dylib
  llvm-lipo-19 -create "$arm64/$file" "$x86_64/$file" -output "$out/$file.partial"
  mv -f "$out/$file.partial" "$out/$file"
done
