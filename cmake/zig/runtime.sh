#!/usr/bin/env bash
# runtime.sh CACHE_DIR c|c++ COMPILE_FLAGS...: prints, one a line, the run-time
# archives Zig links into a shared library built with those flags (its
# compiler run-time and, for C++, libc++, libc++abi and where the target needs
# it libunwind), for the links that go past Zig's own driver. Zig builds them
# for the target, processor and optimisation of the flags, so it is asked by
# linking an empty library once; the answer is kept in CACHE_DIR.
set -euo pipefail
here=$(dirname "$0")
cache=$1 lang=$2
shift 2
# Only what decides how Zig builds its run-times.
flags=()
while [[ $# -gt 0 ]]; do
  case $1 in
    -target) flags+=("$1" "$2"); shift ;;
    --target=* | -O* | -mcpu=* | -march=*) flags+=("$1") ;;
  esac
  shift
done
key=$(printf '%s\n' "$lang" "${flags[@]}" | sha256sum | cut -c1-16)
list=$cache/zig-runtime-$key
if [[ ! -s $list ]]; then
  mkdir -p "$cache"
  work=$(mktemp -d "$cache/probe.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  if [[ $lang == c ]]; then src=$work/probe.c driver=cc; else src=$work/probe.cpp driver=c++; fi
  echo 'int ks_probe;' >"$src"
  "$here/$driver" "${flags[@]}" -shared -v "$src" -o "$work/probe.lib" 2>"$work/log" ||
    { cat "$work/log" >&2; exit 1; }
  # The link line: "zig ld ... ARCHIVE.a ..." (Mach-O) or "lld-link ... NAME.lib" (COFF).
  grep -E '^(zig ld|lld-link) ' "$work/log" | tr ' ' '\n' |
    grep -E '/lib(compiler_rt|c\+\+abi|c\+\+|unwind)\.a$|/(compiler_rt|c\+\+abi|c\+\+|unwind)\.lib$' >"$work/list" || true
  [[ -s $work/list ]] || { echo "runtime.sh: no run-time archives in Zig's link line:" >&2; cat "$work/log" >&2; exit 1; }
  mv "$work/list" "$list"
fi
cat "$list"
