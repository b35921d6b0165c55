#!/usr/bin/env bash
# compare_archives.sh <reference folder> <folder>...: the archives that
# engine_same_archives_test wrote in one build (the reference, a Linux build)
# and in others (the Windows builds, under Wine) must be the same bytes, and
# the Linux peers (unzip, 7z, Python's zipfile) must read each of the others.
# Fails when a folder or an archive is missing, so a build that wrote nothing
# cannot pass.
set -u
if [[ $# -lt 2 ]]; then
  echo "usage: compare_archives.sh <reference folder> <folder>..." >&2
  exit 2
fi
ref=$1
shift
seven=$(command -v 7z || command -v 7zz || true)
[[ -n $seven ]] || echo "NOT CHECKED: 7-Zip is not installed, the archives are not read with it"
shopt -s nullglob
archives=("$ref"/*.zip)
if [[ ${#archives[@]} -eq 0 ]]; then
  echo "$ref: no archives" >&2
  exit 1
fi
status=0
for dir in "$@"; do
  for a in "${archives[@]}"; do
    name=$(basename "$a")
    other=$dir/$name
    if [[ ! -f $other ]]; then
      echo "$other: missing"; status=1; continue
    fi
    if ! cmp -s "$a" "$other"; then
      echo "$other differs from $a:"; cmp -l "$a" "$other" | head -n 5; status=1
    fi
    # Status 1 is a warning only: an empty archive, or a non-ASCII name that
    # this unzip decodes in two ways (see the README's compatibility notes).
    unzip -tq "$other" >/dev/null 2>&1
    [[ $? -le 1 ]] || { echo "$other: unzip -t fails"; status=1; }
    if [[ -n $seven ]]; then
      "$seven" t "$other" >/dev/null 2>&1 || { echo "$other: $seven t fails"; status=1; }
    fi
    python3 -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    sys.exit(1 if z.testzip() is not None else 0)' "$other" ||
      { echo "$other: Python's zipfile fails"; status=1; }
  done
done
[[ $status -eq 0 ]] && echo "same archives: ${#archives[@]} archives alike in $# builds, read by the peers"
exit $status
