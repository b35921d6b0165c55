#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer, coverage in every library) in build/fuzz and
# runs each for a chosen time, starting from the committed seed corpus.
# New coverage goes to build/fuzz/corpus/<target>; inputs that crash are saved
# as build/fuzz/crashes/<target>/crash-* (log: fuzz.log there); copy those worth
# keeping to fuzz/regressions/<target>/ so that the test command replays them.
#
#   scripts/fuzz.sh [-t seconds per target] [-j parallel jobs] [target ...]
#   targets: engine_reader zip_plugin effects (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=300
jobs=$(( $(nproc) > 1 ? $(nproc) / 2 : 1 ))
while getopts "t:j:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) echo "usage: $0 [-t seconds] [-j jobs] [target ...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(engine_reader zip_plugin effects)

dir=build/fuzz
mkdir -p build
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DKS_SANITIZE=address,undefined -DKS_BUILD_FUZZ=ON -DKS_BUILD_TESTS=OFF -DKS_BUILD_TOOLS=OFF \
  >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" --target "${targets[@]/#/fuzz_}" >"$dir.build.log" 2>&1 ||
  { tail -n 60 "$dir.build.log"; exit 1; }

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
status=0
for t in "${targets[@]}"; do
  corpus="$dir/corpus/$t"
  seeds=fuzz/corpus/archives
  [[ $t == effects ]] && seeds=fuzz/corpus/effects
  # The host-level targets check their own leak count after every input; a
  # full leak scan after each one would cost more than the input itself, so
  # LeakSanitizer runs only when each process ends.
  leaks=1
  [[ $t == engine_reader ]] || leaks=0
  crashes="$dir/crashes/$t"
  mkdir -p "$corpus" "$crashes"
  echo "=== $t: $seconds s, $jobs jobs"
  # Fork mode keeps fuzzing after a crash (each one saved in the crash folder),
  # so one open fault does not hide the next.
  (cd "$crashes" &&
    "$OLDPWD/$dir/fuzz/fuzz_$t" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 \
      -ignore_ooms=1 -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 \
      -max_len=65536 -detect_leaks=$leaks \
      "$OLDPWD/$corpus" "$OLDPWD/$seeds" "$OLDPWD/fuzz/regressions/$t" >fuzz.log 2>&1) || status=1
  found=$(find "$crashes" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
            -o -name 'oom-*' \) | wc -l)
  last=$(grep -E '^#[0-9]+: cov:' "$crashes/fuzz.log" | tail -n 1)
  echo "=== $t: ${last:-no status line}"
  echo "=== $t: $found inputs saved in $crashes"
done
exit $status
