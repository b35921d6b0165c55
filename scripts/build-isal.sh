#!/usr/bin/env bash
# Builds ISA-L's inflate and CRC-32 (its igzip and crc units) for one target,
# as a static library, from Debian's source package (fetched and checked by
# fetch-source.sh, pinned below), and prints the folder of those sources:
#   build-isal.sh OUT KIND AR CC [CFLAG...]
# KIND says which of ISA-L's code the target gets:
#   x86_64-elf, x86_64-win64, x86_64-macho   its x86-64 assembly (nasm)
#   aarch64                                  its arm64 assembly (Linux)
#   portable                                 its C alone (any other processor)
# AR and CC are the target's archiver and C compiler; CC with the CFLAGs is
# the whole command that compiles for the target (Zig: cc --target=...).
# Writes OUT/lib/libisal.a and OUT/include/isa-l/*.h; a second run with the
# same inputs does nothing. Logs in OUT/build.log.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[[ $# -ge 4 ]] || { echo "usage: build-isal.sh OUT KIND AR CC [CFLAG...]" >&2; exit 2; }
out=$1 kind=$2 ar=$3
shift 3
cc=("$@")

package=libisal version=2.30.0-5
dsc_sha256=f0376ddb24f0126641161054002a251ba48b52c2e28fe29cc7b5106e9f0938a8

pic=(-fPIC)
case $kind in
  x86_64-elf) make_args=(host_cpu=x86_64 arch=) ;;
  x86_64-win64) make_args=(host_cpu=x86_64 arch=mingw) pic=() ;;  # PE code needs no -fPIC
  x86_64-macho) make_args=(host_cpu=x86_64 arch=Darwin) ;;         # nasm -f macho64 --prefix=_
  aarch64) make_args=(host_cpu=aarch64 arch=aarch64) ;;            # assembled by CC
  portable) make_args=(host_cpu=base_aliases arch=noarch) ;;
  *) echo "build-isal.sh: unknown KIND $kind" >&2; exit 2 ;;
esac
if [[ $kind == x86_64-* ]]; then
  command -v nasm >/dev/null || { echo "build-isal.sh: nasm is not installed (scripts/deps.sh)" >&2; exit 1; }
  make_args+=(AS=nasm)
fi

src=$(bash "$here/fetch-source.sh" "$package" "$version" "$dsc_sha256")
# What the library is made from; the same key again means it is up to date.
key=$(printf '%s\n' "$(sha256sum "$0" | cut -d' ' -f1)" "$dsc_sha256" "$kind" "$ar" "${cc[@]}" \
        "$("${cc[@]}" --version 2>&1 | head -n 1)" | sha256sum | cut -d' ' -f1)
if [[ -f $out/lib/libisal.a && $(cat "$out/.built" 2>/dev/null) == "$key" ]]; then
  echo "$src"
  exit 0
fi

rm -rf "$out"
mkdir -p "$out/lib" "$out/include/isa-l"
cp -R "$src" "$out/src"
# Two lines of the arm64 assembly that GNU as takes but clang's assembler
# (Zig's) refuses, written in the forms both take; GNU as encodes them the
# same either way. Each must match once, so a new release is looked at anew.
fix() {  # fix FILE FROM TO
  local n
  n=$(grep -cF -- "$2" "$out/src/$1" || true)
  [[ $n == 1 ]] || { echo "build-isal.sh: $1: '$2' found $n times, not once" >&2; exit 1; }
  FROM=$2 TO=$3 perl -pi -e 's/\Q$ENV{FROM}\E/$ENV{TO}/' "$out/src/$1"
}
if [[ $kind == aarch64 ]]; then
  fix igzip/aarch64/gen_icf_map.S 'next_in, x_dist, uxtw' 'next_in, w_dist, uxtw'
  fix igzip/aarch64/igzip_decode_huffman_code_block_aarch64.S \
    'uxtw	read_in_length,read_in_length' 'mov	read_in_length,read_in_length'
fi

# CC as one word list for make; have_threads is only for ISA-L's own programs.
if ! (cd "$out/src" && make -f Makefile.unx -j "${KS_JOBS:-$(nproc)}" units="igzip crc" \
        "${make_args[@]}" CC="${cc[*]} ${pic[*]}" AR="$ar" have_threads=n lib) >"$out/build.log" 2>&1; then
  tail -n 30 "$out/build.log" >&2
  echo "build-isal.sh: $kind: the build failed (log: $out/build.log)" >&2
  exit 1
fi
cp "$out/src/bin/isa-l.a" "$out/lib/libisal.a"
cp "$out/src/include/"*.h "$out/include/isa-l/"
echo "$key" >"$out/.built"
echo "$src"
