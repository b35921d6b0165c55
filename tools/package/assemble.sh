#!/usr/bin/env bash
# Writes one .xojo_plugin: NAME/Build Resources/<platform>/<library> for each
# PLATFORM=LIBRARY given, and NAME/IDE Resources/Help/ from HELPDIR, zipped by
# our own ZIP plugin through kszip. Every file gets the time of the last
# commit, and kszip runs in UTC, so the same sources give the same bytes.
#
#   assemble.sh KSZIP PLUGIN_DIR OUT NAME HELPDIR [PLATFORM=LIBRARY]...
set -euo pipefail
if [[ $# -lt 5 ]]; then
  echo "usage: assemble.sh KSZIP PLUGIN_DIR OUT NAME HELPDIR [PLATFORM=LIBRARY]..." >&2
  exit 2
fi
kszip=$1 plugin_dir=$2 out=$3 name=$4 help=$5
shift 5

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name/Build Resources" "$stage/$name/IDE Resources/Help"
for pair in "$@"; do
  platform=${pair%%=*} library=${pair#*=}
  mkdir "$stage/$name/Build Resources/$platform"
  # cp -L: the package holds the file itself, never a link to it.
  cp -L "$library" "$stage/$name/Build Resources/$platform/"
done
find "$help" -maxdepth 1 -type f -exec cp -L {} "$stage/$name/IDE Resources/Help/" \;

stamp=${SOURCE_DATE_EPOCH:-$(git -C "$(dirname "$0")" log -1 --format=%ct 2>/dev/null || date +%s)}
find "$stage/$name" -exec touch -h -d "@$stamp" {} +
chmod -R u=rwX,go=rX "$stage/$name"

mkdir -p "$(dirname "$out")"
rm -f "$out.partial"
TZ=UTC "$kszip" create --plugins "$plugin_dir" --level 9 "$out.partial" "$stage/$name"
mv -f "$out.partial" "$out"
