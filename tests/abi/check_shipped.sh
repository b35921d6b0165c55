#!/usr/bin/env bash
# check_shipped.sh GLIBC LIBRARY...: each shipped library loads on a machine
# with glibc GLIBC or newer and nothing beyond the C library installed: it
# needs no library but libc, libm, libpthread, libdl and the loader, and no
# GLIBC_ symbol version above GLIBC. Read from the files (readelf), so a
# dependency that creeps in fails here whichever processor the file is for.
#   check_shipped.sh --skip REASON: reports the test skipped (exit 77).
set -u
if [[ ${1:-} == --skip ]]; then
  echo "skipped: ${2:-}"; exit 77
fi
if [[ $# -lt 2 ]]; then
  echo "usage: check_shipped.sh GLIBC LIBRARY..." >&2; exit 2
fi
baseline=$1; shift
allowed='^(libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|ld-linux(-[a-z0-9_-]+)?\.so\.[0-9]+)$'
status=0
for lib in "$@"; do
  if ! dynamic=$(readelf -d -W "$lib" 2>&1) || ! versions=$(readelf -V -W "$lib" 2>&1); then
    echo "$lib: readelf cannot read it: $dynamic" >&2; status=1; continue
  fi
  needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$dynamic")
  if [[ -z $needed ]]; then
    echo "$lib: no needed libraries at all: not a dynamic library of this kind" >&2; status=1
  fi
  while read -r n; do
    [[ -z $n || $n =~ $allowed ]] || { echo "$lib needs $n"; status=1; }
  done <<<"$needed"
  if grep -qE '\((RPATH|RUNPATH)\)' <<<"$dynamic"; then
    echo "$lib carries a library search path:"; grep -E '\((RPATH|RUNPATH)\)' <<<"$dynamic"; status=1
  fi
  newest=$(grep -oE 'Name: GLIBC_[0-9]+(\.[0-9]+)+' <<<"$versions" | sed 's/Name: GLIBC_//' | sort -uV | tail -n 1)
  if [[ -z $newest ]]; then
    echo "$lib: no GLIBC_ symbol versions found" >&2; status=1
  elif [[ $(printf '%s\n%s\n' "$newest" "$baseline" | sort -V | tail -n 1) != "$baseline" ]]; then
    echo "$lib needs GLIBC_$newest, newer than $baseline:"
    readelf --dyn-syms -W "$lib" | grep -oE '[^ ]+@GLIBC_[0-9.]+' | sort -u |
      while IFS=@ read -r symbol version; do
        v=${version#GLIBC_}
        [[ $(printf '%s\n%s\n' "$v" "$baseline" | sort -V | tail -n 1) == "$baseline" ]] ||
          echo "  $symbol@$version"
      done
    status=1
  else
    echo "$lib: $(tr '\n' ' ' <<<"$needed")GLIBC_$newest at most"
  fi
done
exit $status
