#!/usr/bin/env bash
# Writes one .xojo_plugin: NAME/Build Resources/<platform>/<library> for each
# PLATFORM=LIBRARY given, and NAME/IDE Resources/Help/ from HELPDIR with the
# notices of what the libraries link (notices.py), zipped by our own ZIP
# plugin through kszip. Each folder has its entry, as in the IDE's own
# packages, ahead of the files. Every entry gets the time of the last commit
# (or SOURCE_DATE_EPOCH) and kszip runs in UTC, so the same sources give the
# same bytes.
#
#   assemble.sh KSZIP PLUGIN_DIR OUT NAME HELPDIR [PLATFORM=LIBRARY]...
set -euo pipefail
if [[ $# -lt 5 ]]; then
  echo "usage: assemble.sh KSZIP PLUGIN_DIR OUT NAME HELPDIR [PLATFORM=LIBRARY]..." >&2
  exit 2
fi
kszip=$1 plugin_dir=$2 out=$3 name=$4 help=$5
shift 5
here=$(cd "$(dirname "$0")" && pwd)
# Folder entries are dated when they are added: kszip runs with its clock
# fixed (fixed_clock.c, built beside it).
clock=$(dirname "$kszip")/ks-fixed-clock.so
if [[ ! -f $clock ]]; then
  echo "assemble.sh: no $clock (built with the help pages)" >&2
  exit 1
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
folders=("$name/" "$name/Build Resources/")
mkdir -p "$stage/$name/Build Resources" "$stage/$name/IDE Resources/Help"
for pair in "$@"; do
  platform=${pair%%=*} library=${pair#*=}
  mkdir "$stage/$name/Build Resources/$platform"
  folders+=("$name/Build Resources/$platform/")
  # cp -L: the package holds the file itself, never a link to it.
  cp -L "$library" "$stage/$name/Build Resources/$platform/"
done
folders+=("$name/IDE Resources/" "$name/IDE Resources/Help/")
find "$help" -maxdepth 1 -type f -exec cp -L {} "$stage/$name/IDE Resources/Help/" \;
python3 "$here/notices.py" --name "$name" --help-dir "$stage/$name/IDE Resources/Help" "$@"

stamp=${SOURCE_DATE_EPOCH:-$(git -C "$here" log -1 --format=%ct 2>/dev/null || date +%s)}
find "$stage/$name" -exec touch -h -d "@$stamp" {} +
chmod -R u=rwX,go=rX "$stage/$name"

mkdir -p "$(dirname "$out")"
rm -f "$out.partial"
# A sanitizer build's kszip would refuse a library loaded ahead of its run-time.
ks() {
  local command=$1
  shift
  env TZ=UTC LD_PRELOAD="$clock" KS_FIXED_TIME="$stamp" \
      ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
      "$kszip" "$command" --plugins "$plugin_dir" "$@"
}
ks create --no-recursive "$out.partial" "$stage/$name"
for folder in "${folders[@]:1}"; do
  ks mkdir "$out.partial" "$folder"
done
ks add --level 9 "$out.partial" "$stage/$name"
mv -f "$out.partial" "$out"
