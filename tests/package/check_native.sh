#!/usr/bin/env bash
# One package from the library this build loads (the shipped one when it
# loads those), for the platform the build runs on, through the same assembly
# and checks as scripts/package.sh. Arguments after the eleventh go to the
# checker.
set -euo pipefail
python=$1 kszip=$2 registrations=$3 plugin_dir=$4 help=$5 out=$6 name=$7 version=$8
platform=$9 library=$(realpath "${10}") base=${11}
shift 11
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/../../tools/package/assemble.sh" "$kszip" "$plugin_dir" "$out" "$name" "$help" "$platform=$library"
reference=$out.registrations
"$registrations" $base "$library" >"$reference"
args=(--name "$name" --version "$version" --reference "$reference" --expect "$platform"
      --host "$platform=$registrations" "$@")
[[ -n $base ]] && args+=(--base "$platform=$base")
# The build keeps each library's symbol file in symbols/ beside plugins/.
symbols=$(dirname "$library")/../symbols
[[ -f $symbols/$(basename "$library") ]] && args+=(--symbols "$platform=$(realpath "$symbols")")
exec "$python" "$here/check_package.py" "$out" "${args[@]}"
