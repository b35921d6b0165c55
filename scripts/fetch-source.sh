#!/usr/bin/env bash
# Fetches one Debian source package, pinned to a version and checked, into
# .cache/sources/ and prints the folder of its unpacked sources:
#   fetch-source.sh PACKAGE VERSION DSC_SHA256
# VERSION is Debian's full version, with its epoch if it has one (2.30.0-5,
# 1:1.2.13.dfsg-1); DSC_SHA256
# the SHA-256 of its .dsc file. apt checks the files it downloads against
# the archive's signed Sources index; the pinned .dsc then names the
# checksums of the tarballs, which dpkg-source checks before it unpacks
# them. The machine's apt configuration is not touched: the deb-src line,
# its lists and its cache live in .cache/apt-src/ of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $# -eq 3 ]] || { echo "usage: fetch-source.sh PACKAGE VERSION DSC_SHA256" >&2; exit 2; }
package=$1 version=$2 sha=$3
bare=${version#*:}  # the files' names carry no epoch
top=$PWD/.cache
dest=$top/sources/${package}_$bare
if [[ -f $dest/.fetched && $(cat "$dest/.fetched") == "$sha" ]]; then
  echo "$dest"
  exit 0
fi

apt_dir=$top/apt-src
mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
# The same archive the machine's packages come from (deb.debian.org,
# Debian 12), read from the machine's own sources when they say so.
uri=$(sed -n 's/^URIs: *\(http[^ ]*debian\)\/\{0,1\}$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
cat >"$apt_dir/parts/sources.sources" <<EOF
Types: deb-src
URIs: ${uri:-http://deb.debian.org/debian}
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/parts"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -q)
if ! apt-cache "${apt_opts[@]}" showsrc "$package" 2>/dev/null | grep -qxF "Version: $version"; then
  apt-get "${apt_opts[@]}" update >&2
fi

work=$(mktemp -d "$top/sources/.fetch.XXXXXX" 2>/dev/null || { mkdir -p "$top/sources"; mktemp -d "$top/sources/.fetch.XXXXXX"; })
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get "${apt_opts[@]}" source --download-only "$package=$version" >&2)
dsc=$work/${package}_$bare.dsc
if [[ ! -f $dsc ]] || [[ $(sha256sum "$dsc" | cut -d' ' -f1) != "$sha" ]]; then
  echo "fetch-source.sh: ${package} $version: the .dsc is not the pinned one ($sha)" >&2
  exit 1
fi
# dpkg-source checks every file the .dsc lists against its checksums (the
# maintainer's signature it cannot check without Debian's keyring: apt has
# checked the signed index the .dsc came from, and the .dsc is pinned).
(cd "$work" && dpkg-source -x "$(basename "$dsc")" src >&2)
rm -rf "$dest"
mv "$work/src" "$dest"
echo "$sha" >"$dest/.fetched"
echo "$dest"
