#!/usr/bin/env bash
# package.sh reads relative --out, --from-builds and --prebuilt from the
# folder it is started in: started elsewhere with folders that are there only
# beside the caller, it makes --out there, takes --from-builds and names the
# missing --prebuilt folder there, and stops before it builds anything.
#   package_paths.sh PACKAGE_SH WORK_DIR
set -u
package=$(realpath "$1") work=$2
rm -rf "$work"
mkdir -p "$work/caller/builds"
work=$(realpath "$work")
cd "$work/caller"
output=$(bash "$package" --out out --from-builds builds --prebuilt "Mac Universal=mac" 2>&1)
status=$?
expected="package.sh: --prebuilt Mac Universal: no folder $work/caller/mac"
fail=0
if [[ $status -ne 2 || $output != *"$expected"* ]]; then
  echo "FAIL: expected status 2 and \"$expected\", got status $status:"; echo "$output"; fail=1
fi
if [[ ! -d $work/caller/out ]]; then
  echo "FAIL: --out out did not make $work/caller/out"; fail=1
fi
[[ $fail -eq 0 ]] && echo "package.sh reads relative paths from the caller's folder"
exit $fail
