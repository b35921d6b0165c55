#!/usr/bin/env bash
# The same commit gives the same packages, byte for byte, wherever it is
# built: the test command's last step, after package.sh has packed ROOT/dist
# from the builds in ROOT. The shipped Linux libraries, the Windows plugins
# and the Mac and ARM64 Windows libraries (with Zig) are built a second time,
# in ROOT/again (another folder, so that a path that slips into a library
# shows), each must equal the first build's file, and package.sh packs them
# again; both packages must equal the first.
#   reproducible.sh ROOT
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$1
again=$root/again
jobs=${KS_JOBS:-$(nproc)}
rm -rf "$again"
mkdir -p "$again"
status=0

# The libraries, built again.
KS_JOBS=$jobs bash scripts/ship.sh --root "$again" x86_64 x86 arm64 armhf macos windows-arm64 || status=1
for target in x86_64 x86; do
  dir=$again/windows-$target
  if ! cmake --preset "plugins-windows-$target" -B "$dir" >"$dir.configure.log" 2>&1 ||
     ! cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1; then
    tail -n 40 "$dir.configure.log" "$dir.build.log"; echo "reproducible.sh: $dir: build FAILED"; status=1
  fi
done
[[ $status -eq 0 ]] || exit 1

# Each the same file as the one the first package holds.
pairs=("$root/ship-linux-x86_64" "$again/ship-linux-x86_64" "$root/ship-linux-x86" "$again/ship-linux-x86"
       "$root/ship-linux-arm64" "$again/ship-linux-arm64" "$root/ship-linux-armhf" "$again/ship-linux-armhf"
       "$root/windows-x86_64" "$again/windows-x86_64" "$root/windows-x86" "$again/windows-x86"
       "$root/package/mac-universal" "$again/ship-macos" "$root/windows-arm64" "$again/ship-windows-arm64")
for ((i = 0; i < ${#pairs[@]}; i += 2)); do
  for first in "${pairs[i]}"/plugins/*KS{ZipArchives,EffectsRaw}.*; do
    second=${pairs[i + 1]}/plugins/$(basename "$first")
    if ! cmp -s "$first" "$second"; then
      echo "reproducible.sh: $first and $second differ"; status=1
    fi
  done
done

# And packed again, from the second builds (Linux x86-64 comes from the
# native build, whose pages the packages carry).
if ! bash scripts/package.sh --from-builds "$root" --out "$again/dist" \
       --prebuilt "Linux X86=$again/ship-linux-x86/plugins" --prebuilt "Linux arm64=$again/ship-linux-arm64/plugins" \
       --prebuilt "Linux ARM=$again/ship-linux-armhf/plugins" \
       --prebuilt "Windows x86-64=$again/windows-x86_64/plugins" --prebuilt "Windows=$again/windows-x86/plugins" \
       --prebuilt "Mac Universal=$again/ship-macos/plugins" --prebuilt "Windows arm64=$again/ship-windows-arm64/plugins" \
       >"$again/package.log" 2>&1; then
  tail -n 40 "$again/package.log"; echo "reproducible.sh: packing again FAILED"; exit 1
fi
for package in "$root"/dist/*.xojo_plugin; do
  second=$again/dist/$(basename "$package")
  if cmp -s "$package" "$second"; then
    echo "same bytes: $(basename "$package") ($(stat -c %s "$package") bytes)"
  else
    echo "reproducible.sh: $package and $second differ:"
    diff <(unzip -Zv "$package" | grep -vE '^(Archive|There is|Central directory entry)') \
         <(unzip -Zv "$second" | grep -vE '^(Archive|There is|Central directory entry)') | head -n 40
    status=1
  fi
done
exit $status
