#!/usr/bin/env bash
# mixed_input.sh MIB: makes big.bin in the current folder, MIB MiB of text,
# machine code and noise in 4 MiB runs, unless one of that size is there.
set -euo pipefail
mib=${1:?usage: mixed_input.sh MIB}
if [[ ! -f big.bin || $(stat -c %s big.bin) -ne $((mib << 20)) ]]; then
  echo "making a ${mib} MiB input of text, machine code and noise..."
  set +o pipefail  # head ends each pipe early
  find /usr/include -name '*.h' -exec cat {} + 2>/dev/null | head -c $((48 << 20)) > text.part
  cat /usr/lib/x86_64-linux-gnu/*.so* 2>/dev/null | head -c $((48 << 20)) > code.part
  rm -f big.bin
  for ((i = 0; i < (mib + 3) / 4; ++i)); do
    case $((i % 3)) in
      0) tail -c +$(((i * 7919 % 44) << 20)) text.part | head -c $((4 << 20)) ;;
      1) tail -c +$(((i * 104729 % 44) << 20)) code.part | head -c $((4 << 20)) ;;
      2) head -c $((4 << 20)) /dev/urandom ;;
    esac >> big.bin
  done
  rm -f text.part code.part
  set -o pipefail
  truncate -s $((mib << 20)) big.bin
fi
