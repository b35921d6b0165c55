#!/usr/bin/env bash
# One package from this build's own library, for the platform the build runs
# on, through the same assembly and checks as scripts/package.sh.
set -euo pipefail
python=$1 kszip=$2 registrations=$3 plugin_dir=$4 help=$5 out=$6 name=$7 version=$8
platform=$9 library=${10} base=${11} allow_needed=${12}
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/../../tools/package/assemble.sh" "$kszip" "$plugin_dir" "$out" "$name" "$help" "$platform=$library"
reference=$out.registrations
"$registrations" $base "$library" >"$reference"
args=(--name "$name" --version "$version" --reference "$reference" --expect "$platform"
      --host "$platform=$registrations" --allow-needed "$allow_needed")
[[ -n $base ]] && args+=(--base "$platform=$base")
exec "$python" "$here/check_package.py" "$out" "${args[@]}"
