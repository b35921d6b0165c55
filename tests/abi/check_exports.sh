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
  if ! symbols=$(nm -D --defined-only "$lib"); then
    echo "$lib: nm cannot read it" >&2; status=1; continue
  fi
  symbols=$(awk '{print $3}' <<<"$symbols" | sort -u)
  if [[ "$symbols" != "REALPluginMain" ]]; then
    echo "$lib exports:"; echo "$symbols"; status=1
  fi
done
exit $status
