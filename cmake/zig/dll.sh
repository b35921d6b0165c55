#!/usr/bin/env bash
# dll.sh CACHE_DIR LINK_COMMAND...: runs CMake's link command of a Windows DLL
# (cmake/zig-windows-rules.cmake puts this in front of it) with Zig's C++
# run-time passed in by hand. Zig's libunwind marks its functions for export
# (directives in its objects), so every DLL Zig links would export them
# beside its own; the copy linked here is the same library without those
# directives, and the module definition file alone says what is exported.
# The link time the linker writes into the COFF header is set to 0 after it,
# so the same sources give the same bytes.
set -euo pipefail
here=$(dirname "$0")
cache=$1
shift
mapfile -t runtime < <(bash "$here/runtime.sh" "$cache" c++ "$@")
[[ ${#runtime[@]} -gt 0 ]] || exit 1
libs=()
for lib in "${runtime[@]}"; do
  case $lib in
    */unwind.lib)
      quiet=$cache/unwind-$(sha256sum "$lib" | cut -c1-16).lib
      if [[ ! -s $quiet ]]; then
        llvm-objcopy-19 --remove-section=.drectve "$lib" "$quiet.partial"
        mv -f "$quiet.partial" "$quiet"
      fi
      libs+=("$quiet") ;;
    */compiler_rt.lib) ;;  # Zig links its compiler run-time whatever it is told
    *) libs+=("$lib") ;;
  esac
done
"$@" -nostdlib++ "${libs[@]}"
out=""
for ((i = 1; i < $#; i++)); do
  [[ ${!i} == -o ]] && { j=$((i + 1)); out=${!j}; }
done
[[ -n $out ]] || { echo "dll.sh: no -o in the link command" >&2; exit 1; }
pe=$(od -An -tu4 -j 60 -N 4 "$out" | tr -d ' ')
printf '\0\0\0\0' | dd of="$out" bs=1 seek=$((pe + 8)) conv=notrunc status=none
