#!/usr/bin/env bash
# Each plugin DLL exports exactly one name, REALPluginMain, and imports only
# DLLs that every Windows installation has: the C++ and GCC run-times,
# winpthread and zlib must be linked in. Reads the files with objdump -p (any
# objdump that knows PE; KS_OBJDUMP names one). Fails when given no library
# or one it cannot read, so a lost target cannot pass.
set -u
objdump=${KS_OBJDUMP:-}
if [[ -z $objdump ]]; then
  for o in x86_64-w64-mingw32-objdump i686-w64-mingw32-objdump objdump; do
    command -v "$o" >/dev/null && { objdump=$o; break; }
  done
fi
if [[ $# -eq 0 ]]; then
  echo "check_dll.sh: no plugin DLL given" >&2
  exit 1
fi
# Windows's own DLLs (lower case); the msvcrt that mingw links by default is one.
system_dlls=" kernel32.dll ntdll.dll msvcrt.dll ucrtbase.dll user32.dll advapi32.dll bcrypt.dll shell32.dll ole32.dll ws2_32.dll "
status=0
for dll in "$@"; do
  if [[ ! -f $dll ]]; then
    echo "$dll: no such library" >&2; status=1; continue
  fi
  if ! dump=$("$objdump" -p "$dll" 2>&1) || ! grep -q 'Export Address Table' <<<"$dump"; then
    echo "$dll: $objdump cannot read its export table" >&2; status=1; continue
  fi
  # The names under "[Ordinal/Name Pointer] Table", up to the next blank line.
  exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
                 on && NF == 0 { on = 0 }
                 on { print $NF }' <<<"$dump" | sort -u)
  if [[ $exports != "REALPluginMain" ]]; then
    echo "$dll exports:"; echo "${exports:-(nothing)}"; status=1
  fi
  imports=$(awk '/DLL Name:/ { print tolower($3) }' <<<"$dump" | sort -u)
  if [[ -z $imports ]]; then
    echo "$dll: no imports read" >&2; status=1
  fi
  for i in $imports; do
    # api-ms-win-* are the system's API sets.
    if [[ $system_dlls != *" $i "* && $i != api-ms-win-* ]]; then
      echo "$dll imports $i, which Windows does not ship"; status=1
    fi
  done
done
exit $status
