#!/usr/bin/env bash
# check_no_run_time_choice.sh LIBRARY...: no plugin library (ELF, PE or
# Mach-O, every slice of a universal file) decides anything at run time from
# the machine it runs on. It imports no function that reads the environment
# (getenv, GetEnvironmentVariable and their kin), an ELF one nothing that
# loads a library (dlopen, dlsym); it needs no codec library, and it names
# neither a system codec library nor the codec switch the test programs take
# (or the one older builds read).
# LoadLibraryW stays allowed in a DLL: mingw's C run-time imports it for
# rand_s (from advapi32.dll), which libstdc++'s random_device links in.
# dlopen and dlsym stay allowed in a Mach-O library: libc++'s exceptions ask
# with RTLD_NOLOAD, which loads nothing, whether libstdc++ is there; the only
# dylibs such a library may name are those it needs and that one.
# Fails when given no library or one it cannot read, so a lost target cannot
# pass.
set -u
if [[ $# -eq 0 ]]; then
  echo "check_no_run_time_choice.sh: no library given" >&2
  exit 1
fi
objdump=${KS_OBJDUMP:-}
if [[ -z $objdump ]]; then
  for o in x86_64-w64-mingw32-objdump i686-w64-mingw32-objdump objdump; do
    command -v "$o" >/dev/null && { objdump=$o; break; }
  done
fi
llvm_objdump=${KS_LLVM_OBJDUMP:-}
if [[ -z $llvm_objdump ]]; then
  for o in llvm-objdump-19 llvm-objdump objdump; do
    command -v "$o" >/dev/null && { llvm_objdump=$o; break; }
  done
fi
environment='getenv|secure_getenv|__secure_getenv|__libc_secure_getenv|_wgetenv|getenv_s|_wgetenv_s|_dupenv_s|_wdupenv_s|GetEnvironmentVariable[AW]|GetEnvironmentStrings[AW]?|ExpandEnvironmentStrings[AW]'
loaders='dlopen|dlmopen|dlsym|dlvsym'
refused_names='libisal|isa-l\.dll|KS_ZIP_CODEC|KS_TEST_CODEC'
status=0
for lib in "$@"; do
  if [[ ! -f $lib ]]; then
    echo "$lib: no such library" >&2; status=1; continue
  fi
  case $(head -c 4 "$lib" | od -An -tx1 | tr -d ' \n') in
    7f454c46)  # ELF: the undefined dynamic symbols, without their versions
      if ! syms=$(readelf --dyn-syms -W "$lib" 2>&1); then
        echo "$lib: readelf cannot read it: $syms" >&2; status=1; continue
      fi
      imports=$(awk '$7 == "UND" && $8 != "" { sub(/@.*/, "", $8); print $8 }' <<<"$syms")
      needed=$(readelf -d -W "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
      refused="^($environment|$loaders)\$" ;;
    4d5a*)  # PE: the names under each imported DLL (mingw-w64's binutils read no ARM64 DLL)
      if ! dump=$("$objdump" -p "$lib" 2>&1) || ! grep -q 'DLL Name:' <<<"$dump"; then
        if ! dump=$("$llvm_objdump" -p "$lib" 2>&1) || ! grep -q 'DLL Name:' <<<"$dump"; then
          echo "$lib: neither $objdump nor $llvm_objdump reads its import table" >&2; status=1; continue
        fi
      fi
      # binutils: "vma hint name"; LLVM: "hint name".
      imports=$(awk '/DLL Name:/ { on = 1; next }
                     on && NF == 0 { on = 0 }
                     on && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ { print $3 }
                     on && NF == 2 && $1 ~ /^[0-9]+$/ { print $2 }' <<<"$dump")
      needed=$(awk '/DLL Name:/ { print $3 }' <<<"$dump")
      refused="^($environment)\$" ;;
    cffaedfe | cafebabe)  # Mach-O: the symbols its slices bind, without their underscore
      if ! dump=$("$llvm_objdump" --macho --bind --lazy-bind --weak-bind --arch=all "$lib" 2>&1) ||
         ! dylibs=$("$llvm_objdump" --macho --dylibs-used --arch=all "$lib" 2>&1); then
        echo "$lib: $llvm_objdump cannot read its bind tables" >&2; status=1; continue
      fi
      imports=$(awk '$1 ~ /^__/ && $NF ~ /^_/ { print substr($NF, 2) }' <<<"$dump")
      needed=$(awk '/^\t/ { print $1 }' <<<"$dylibs" | sort -u)
      refused="^($environment)\$"
      named=$(strings -a "$lib" | grep -oE '[^ ]*\.dylib' | sort -u |
              grep -vxF -e /usr/lib/libstdc++.6.dylib -e "$needed" -e "$(basename "$lib")" | tr '\n' ' ')
      [[ -z $named ]] || { echo "$lib names $named, which it does not need"; status=1; } ;;
    *) echo "$lib: neither ELF nor PE nor Mach-O" >&2; status=1; continue ;;
  esac
  if [[ -z $imports ]]; then
    echo "$lib: no imported functions read" >&2; status=1; continue
  fi
  bad=$(grep -E "$refused" <<<"$imports" | sort -u | tr '\n' ' ')
  [[ -z $bad ]] || { echo "$lib imports $bad"; status=1; }
  bad=$(grep -iE 'isal|isa-l' <<<"$needed" | tr '\n' ' ')
  [[ -z $bad ]] || { echo "$lib needs $bad"; status=1; }
  bad=$(strings -a "$lib" | grep -ioE "$refused_names" | sort -u | tr '\n' ' ')
  [[ -z $bad ]] || { echo "$lib names $bad"; status=1; }
done
exit $status
