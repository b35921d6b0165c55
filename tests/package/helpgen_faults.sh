#!/usr/bin/env bash
# The help pages cannot drift from the registrations: ks-helpgen must refuse a
# description file that misses a registered member, describes one that is
# not registered, or lacks a class's example, and write no pages then.
set -u
helpgen=$1 plugin=$2 descriptions=$3 work=$4
mkdir -p "$work"
status=0
run_case() {
  local what=$1 expect=$2 file=$work/$1.txt
  rm -rf "$work/out"
  if "$helpgen" --document "$plugin" --descriptions "$file" --version 16.1.0 --codes zip \
       --out "$work/out" 2>"$work/$what.err"; then
    echo "FAIL: $what: ks-helpgen succeeded"; status=1; return
  fi
  grep -qF -- "$expect" "$work/$what.err" || { echo "FAIL: $what: no \"$expect\" in:"; cat "$work/$what.err"; status=1; }
  [[ ! -e $work/out ]] || { echo "FAIL: $what: pages were written"; status=1; }
}
# A member left out (its heading renamed to something that is not registered).
sed 's/^@property KestrunZipArchives.ZipEntry CRC32$/@property KestrunZipArchives.ZipEntry CRC33/' \
  "$descriptions" >"$work/renamed.txt"
run_case renamed "property CRC32 As UInt32 has no description"
grep -q "CRC33" "$work/renamed.err" || { echo "FAIL: renamed: CRC33 not reported"; status=1; }
# A description of a method nobody registers, in every class.
{ cat "$descriptions"; printf '@method * Frobnicate() as Boolean\nDoes nothing.\n'; } >"$work/unknown.txt"
run_case unknown "@method * Frobnicate() as Boolean names nothing the plugin registers"
# A class without its example.
awk '/^@example KestrunZipArchives.ZipEntry$/ {skip=1; next} /^@/ {skip=0} !skip' \
  "$descriptions" >"$work/noexample.txt"
run_case noexample "Class ZipEntry has no example"
exit $status
