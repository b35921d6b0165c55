#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest (CMAKE_CROSSCOMPILING_EMULATOR):
# in a prefix of the build's own, made on first use, without Wine's debug
# output. KS_WINE_PREFIX names another prefix.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${KS_WINE_PREFIX:-$here/build/wine}
export WINEDEBUG=${WINEDEBUG:--all}
# No window, no dialogs for missing Mono or Gecko when the prefix is made.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export DISPLAY=
# Wine spells Unix file names in the locale's character set: in the C locale
# names beyond ASCII would vanish from folder listings.
export LC_ALL=C.UTF-8
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$WINEPREFIX"
  # One process makes the prefix; others wait for it.
  flock "$WINEPREFIX/.lock" bash -c '[[ -f $WINEPREFIX/system.reg ]] || wineboot -i >/dev/null 2>&1'
fi
# The server outlives this program by a few seconds; started here with its
# output elsewhere, it does not hold CTest's pipe open after the test ends.
wineserver -p5 </dev/null >/dev/null 2>&1 || true
# A 64-bit program (PE32+) goes straight to Wine's 64-bit loader: Debian's
# `wine` starts the 32-bit one, which finds the program 64-bit and starts
# the other in its place, 70 ms more for every process.
loader=wine
if [[ -f ${1:-} && -x /usr/lib/wine/wine64 ]]; then
  pe=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  [[ -n $pe && $(od -An -tx2 -j$((pe + 24)) -N2 "$1" 2>/dev/null | tr -d ' ') == 020b ]] &&
    loader=/usr/lib/wine/wine64
fi
exec "$loader" "$@"
