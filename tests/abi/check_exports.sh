#!/usr/bin/env bash
# Each plugin library exports exactly one symbol: REALPluginMain. Fails when
# given no library or one it cannot read, so a lost target cannot pass.
set -u
if [[ $# -eq 0 ]]; then
  echo "check_exports.sh: no plugin library given" >&2
  exit 1
fi
status=0
for lib in "$@"; do
  if [[ ! -f "$lib" ]]; then
    echo "$lib: no such library" >&2; status=1; continue
  fi
  # Mach-O (a Mac's own build): no dynamic symbol table, and C names carry a
  # leading underscore there.
  if [[ $(od -An -tx1 -N4 "$lib" | tr -d ' ') == cffaedfe ]]; then
    list=(nm -gU "$lib") prefix=_
  else
    list=(nm -D --defined-only "$lib") prefix=""
  fi
  if ! symbols=$("${list[@]}"); then
    echo "$lib: nm cannot read it" >&2; status=1; continue
  fi
  symbols=$(awk -v p="$prefix" '{ n = $3; if (p != "" && index(n, p) == 1) n = substr(n, 2); print n }' <<<"$symbols" | sort -u)
  if [[ "$symbols" != "REALPluginMain" ]]; then
    echo "$lib exports:"; echo "$symbols"; status=1
  fi
done
exit $status
