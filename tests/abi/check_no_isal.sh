#!/usr/bin/env bash
# The ZIP plugin never needs ISA-L to load: it opens libisal.so.2 itself where
# the machine has one. Fails when a library lists libisal among its needed
# libraries, or when readelf cannot read it.
set -u
if [[ $# -eq 0 ]]; then
  echo "check_no_isal.sh: no library given" >&2
  exit 1
fi
status=0
for lib in "$@"; do
  if ! dynamic=$(readelf -d "$lib"); then
    echo "$lib: readelf cannot read it" >&2; status=1; continue
  fi
  if grep -q 'NEEDED' <<<"$dynamic" && ! grep 'NEEDED' <<<"$dynamic" | grep -qi 'libisal'; then
    continue
  fi
  echo "$lib needs:"; grep 'NEEDED' <<<"$dynamic"; status=1
done
exit $status
