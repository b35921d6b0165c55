#!/usr/bin/env bash
# Installs the Debian packages a job needs: `deps.sh demo` or `deps.sh test`.
# As root it runs apt-get; otherwise it prints the apt-get line and fails.
set -euo pipefail

common=(build-essential cmake ninja-build pkg-config zlib1g-dev libisal-dev libpng-dev
        zip unzip python3)
case "${1:-test}" in
  demo) packages=("${common[@]}") ;;
  test) packages=("${common[@]}" g++-multilib libgtest-dev libgmock-dev 7zip libarchive-tools
                  clang libclang-rt-14-dev
                  zlib1g-dev:i386 libgtest-dev:i386 libgmock-dev:i386 libpng-dev:i386) ;;
  bench) packages=("${common[@]}" libbenchmark-dev libopencv-dev libvips-dev libvips-tools
                   7zip libarchive-tools ziptool time) ;;
  *) echo "usage: deps.sh demo|test|bench" >&2; exit 2 ;;
esac

needs_i386=0
for p in "${packages[@]}"; do [[ $p == *:i386 ]] && needs_i386=1; done

missing=()
for p in "${packages[@]}"; do
  q=$p
  [[ $p == *:* ]] || q="$p:$(dpkg --print-architecture)"
  dpkg-query -W -f='${db:Status-Abbrev}\n' "$q" 2>/dev/null | grep -q '^ii' ||
    dpkg-query -W -f='${db:Status-Abbrev}\n' "$p" 2>/dev/null | grep -q '^ii' || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "Missing packages. Install them with:" >&2
  if [[ $needs_i386 -eq 1 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "  sudo dpkg --add-architecture i386 && sudo apt-get update" >&2
  fi
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

if [[ $needs_i386 -eq 1 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
