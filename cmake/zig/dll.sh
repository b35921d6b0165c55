#!/usr/bin/env bash
# dll.sh CACHE_DIR LINK_COMMAND...: runs CMake's link command of a Windows DLL
# (cmake/zig-windows-rules.cmake puts this in front of it) with Zig's C++
# run-time passed in by hand. Zig's libunwind marks its functions for export
# (directives in its objects), so every DLL Zig links would export them
# beside its own; the copy linked here is the same library without those
# directives, and the module definition file alone says what is exported.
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
exec "$@" -nostdlib++ "${libs[@]}"
