#!/usr/bin/env bash
# The help pages cannot drift from the registrations: ks-helpgen must refuse a
# description file that misses a registered member, describes one that is
# not registered, links to a member by a numbered anchor, lacks a class's
# example or has an example wider than the page, and a plugin whose page
# would list one member twice; and write no pages then.
#
#   helpgen_faults.sh HELPGEN ZIP_PLUGIN ZIP_DESCRIPTIONS FIXTURE_PLUGIN FIXTURE_DESCRIPTIONS WORK
set -u
helpgen=$1 plugin=$2 descriptions=$3 fixture=$4 fixture_descriptions=$5 work=$6
mkdir -p "$work"
status=0
# run_case NAME EXPECTED [PLUGIN [DESCRIPTIONS]]: the descriptions default to $work/NAME.txt.
run_case() {
  local what=$1 expect=$2 lib=${3:-$plugin} file=${4:-$work/$1.txt}
  rm -rf "$work/out"
  if "$helpgen" --document "$lib" --descriptions "$file" --version 16.1.0 --codes zip \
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
# A link to a member by number, which would point elsewhere once members are added.
{ cat "$descriptions"; printf '@class KestrunZipArchives.ZipEntry\nSee [[ZipArchiveReader#method-8]].\n'; } |
  awk '/^@class KestrunZipArchives.ZipEntry$/ && !seen++ {skip=1; next} /^@/ {skip=0} !skip' >"$work/numbered.txt"
run_case numbered "[[ZipArchiveReader#method-8]]: ZipArchiveReader.html has no such anchor; anchors are member names"
# A class without its example.
awk '/^@example KestrunZipArchives.ZipEntry$/ {skip=1; next} /^@/ {skip=0} !skip' \
  "$descriptions" >"$work/noexample.txt"
run_case noexample "Class ZipEntry has no example"
# An example line the page cannot show whole.
awk '{print} /^@example KestrunZipArchives.ZipEntry$/ {printf "// %s\n", sprintf("%090d", 0)}' \
  "$descriptions" >"$work/wide.txt"
run_case wide "Class ZipEntry: line 1 of its example has 93 characters; 80 fit the page"
# A plugin that declares one method twice in a class.
run_case twice "Twice.html would list method Run() 2 times" "$fixture" "$fixture_descriptions"
exit $status
