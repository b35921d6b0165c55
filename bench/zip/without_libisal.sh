#!/usr/bin/env bash
# without_libisal.sh COMMAND...: runs COMMAND as on a machine without ISA-L's
# shared library (which few desktops have): in a mount namespace of its own
# in which every libisal.so* of the system reads as an empty file, so that a
# library that would load it at run time cannot. A copy of the library stays
# reachable in the folder $LIBISAL_COPY: a contender run with
# LD_LIBRARY_PATH=$LIBISAL_COPY has it back, so one run can compare both
# kinds of machine without timing the hiding. Needs root (unshare -m); the
# machine itself is left as it is.
set -euo pipefail
[[ $# -gt 0 ]] || { echo "usage: without_libisal.sh COMMAND..." >&2; exit 2; }
LIBISAL_COPY=$(mktemp -d /tmp/ks-libisal-XXXXXX)
export LIBISAL_COPY
trap 'rm -rf "$LIBISAL_COPY"' EXIT
mapfile -t files < <(realpath -e /usr/lib/*/libisal.so* /lib/*/libisal.so* 2>/dev/null | sort -u)
for f in /usr/lib/*/libisal.so.2; do
  [[ -e $f ]] && cp "$f" "$LIBISAL_COPY/"
done
unshare -m bash -c 'for f in "${@:2:$1}"; do mount --bind /dev/null "$f"; done; shift $(($1 + 1)); "$@"' \
  without_libisal "${#files[@]}" "${files[@]}" "$@"
