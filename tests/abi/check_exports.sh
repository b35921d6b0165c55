#!/usr/bin/env bash
# Each plugin library exports exactly one symbol: REALPluginMain.
set -u
status=0
for lib in "$@"; do
  symbols=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort -u)
  if [[ "$symbols" != "REALPluginMain" ]]; then
    echo "$lib exports:"; echo "$symbols"; status=1
  fi
done
exit $status
