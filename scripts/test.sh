#!/usr/bin/env bash
# Builds and runs every test in each configuration: native Release, 32-bit x86,
# AddressSanitizer with UndefinedBehaviorSanitizer, ThreadSanitizer (the
# threaded tests), ARM64 and ARMv7 under qemu-user, Windows x86-64 and x86
# under Wine (with their archives compared to the release build's); builds,
# without running anything (nothing here runs their code), macOS arm64 and
# x86-64 and Windows on ARM64 with Zig; then packs the plugin packages from
# those builds and checks them, and builds the shipped libraries again
# elsewhere to see that they and the packages come out the same, byte for
# byte. The shipped Linux
# libraries are built first, with Zig against an old glibc (scripts/ship.sh):
# the Release, i386, ARM64 and ARMv7 configurations load those very files,
# and the packages hold them. Ends with CTest's
# summary and the CPU time of the build and of the tests per configuration;
# exits non-zero when any configuration fails.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test || exit 1

jobs=${KS_JOBS:-$(nproc)}
root=${KS_BUILD_ROOT:-build}
failed=()
cpu=()

# cpu_of <log of /usr/bin/time -f '%U %S %e'>: user + system seconds;
# wall_of: the wall-clock seconds, where the log has them.
cpu_of() { awk 'END { printf "%.0f", $1 + $2 }' "$1"; }
wall_of() { awk 'END { printf "%.0f", $3 }' "$1"; }

# timed_step <name> <what> <lines to show> <command...>: one of the closing
# steps, timed, its log in ROOT/<name>.log; shows the log's lines that match
# when it passes, its end when it fails.
timed_step() {
  local name=$1 what=$2 show=$3
  shift 3
  if /usr/bin/time -o "$root/$name.time" -f '%U %S %e' "$@" >"$root/$name.log" 2>&1; then
    grep -E "$show" "$root/$name.log"
  else
    tail -n 60 "$root/$name.log"; failed+=("$name")
  fi
  cpu+=("$(printf '%-8s %s %5s s  (wall %s s)' "$name" "$what" "$(cpu_of "$root/$name.time")" \
    "$(wall_of "$root/$name.time")")")
}

# run_config <name> <ctest arguments> <cmake arguments...>
run_config() {
  local name=$1 ctest_args=$2
  shift 2
  local dir="$root/$name"
  echo "=== $name: configure and build"
  if ! cmake -S . -B "$dir" -G Ninja -DKS_BUILD_TESTS=ON "$@" >"$dir.configure.log" 2>&1; then
    mkdir -p "$(dirname "$dir")"; cat "$dir.configure.log"; failed+=("$name"); return
  fi
  if ! /usr/bin/time -o "$dir.build.time" -f '%U %S %e' \
      cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1; then
    tail -n 60 "$dir.build.log"; failed+=("$name"); return
  fi
  echo "=== $name: test"
  # shellcheck disable=SC2086
  if ! /usr/bin/time -o "$dir.ctest.time" -f '%U %S %e' \
      ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error --timeout 900 $ctest_args \
      >"$dir.ctest.log" 2>&1; then
    grep -E -A40 'Failed|\*\*\*|Exception|FAILED' "$dir.ctest.log" | head -n 200
    failed+=("$name")
  fi
  echo "=== $name:"; grep -E "tests passed|tests failed" "$dir.ctest.log" | tail -n 1
  cpu+=("$(printf '%-8s build %5s s  test %5s s  (wall %s + %s s)' "$name" \
    "$(cpu_of "$dir.build.time")" "$(cpu_of "$dir.ctest.time")" \
    "$(wall_of "$dir.build.time")" "$(wall_of "$dir.ctest.time")")")
}

# build_only <name> <cmake arguments...>: a configuration whose programs this
# machine cannot run: built (plugins, stand-ins, tools and, unless the
# arguments say otherwise, tests, these without optimisation) so that code
# that does not build there fails here, and not run.
build_only() {
  local name=$1
  shift
  local dir="$root/$name"
  echo "=== $name: configure and build (not run: nothing here runs its code)"
  mkdir -p "$root"
  # Timed too: Zig builds its C++ run-time for the target while CMake checks the compiler.
  if ! /usr/bin/time -o "$dir.configure.time" -f '%U %S %e' \
      cmake -S . -B "$dir" -G Ninja -DKS_BUILD_TESTS=ON -DKS_TESTS_NOT_RUN=ON "$@" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"; failed+=("$name"); return
  fi
  if ! /usr/bin/time -o "$dir.build.time" -f '%U %S %e' \
      cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1; then
    tail -n 60 "$dir.build.log"; failed+=("$name"); return
  fi
  echo "=== $name: built; not run"
  cpu+=("$(printf '%-8s build %5s s  (configure %s s; wall %s + %s s; not run)' "$name" \
    "$(cpu_of "$dir.build.time")" "$(cpu_of "$dir.configure.time")" \
    "$(wall_of "$dir.configure.time")" "$(wall_of "$dir.build.time")")")
}

# ship <target>: the shipped libraries of one Linux target; sets `shipped` to
# the CMake argument that makes a configuration load them, or to "" when
# they did not build (the configurations that need them are then not run).
ship() {
  local dir="$root/ship-linux-$1"
  echo "=== ship-$1: the shipped libraries (Zig)"
  shipped=""
  if KS_JOBS=$jobs bash scripts/ship.sh --root "$root" "$1"; then
    shipped="-DKS_SHIPPED_PLUGIN_DIR=$(realpath "$dir/plugins")"
  else
    failed+=("ship-$1")
  fi
  cpu+=("$(printf '%-8s build %5s s  (wall %s s)' "ship-$1" "$(cpu_of "$dir.build.time" 2>/dev/null)" \
    "$(wall_of "$dir.build.time" 2>/dev/null)")")
}

# shipped_config <name> <ship target> <ctest arguments> <cmake arguments...>:
# a configuration that loads the shipped libraries of that target.
shipped_config() {
  local name=$1 target=$2
  shift 2
  ship "$target"
  if [[ -z $shipped ]]; then
    echo "=== $name: not run, its shipped libraries did not build"; failed+=("$name"); return
  fi
  run_config "$name" "$1" "${@:2}" "$shipped"
}

mkdir -p "$root"
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

shipped_config release x86_64 "" -DCMAKE_BUILD_TYPE=Release
shipped_config i386 x86 "-LE slow" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake
run_config asan "-LE slow" -DCMAKE_BUILD_TYPE=Sanitize -DKS_SANITIZE=address,undefined
run_config tsan "-LE slow" -DCMAKE_BUILD_TYPE=Sanitize -DKS_SANITIZE=thread \
  -DKS_TEST_LABELS=threads -DKS_BUILD_TOOLS=OFF
shipped_config arm64 arm64 "-LE slow" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake
shipped_config armhf armhf "-LE slow" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake

# Windows x86-64 and x86 (mingw-w64), each test program run once under Wine
# (scripts/wine.sh) in one prefix inside the build folder, made here once and
# timed. Then the archives these builds wrote must be the release build's,
# read by the peers. Their test CPU times below leave out Wine's processes,
# which Wine starts outside CTest's process tree.
case $root in /*) wine_root=$root ;; *) wine_root=$PWD/$root ;; esac
export KS_WINE_PREFIX=$wine_root/wine WINEDEBUG=-all
echo "=== wine: prefix $KS_WINE_PREFIX"
if ! /usr/bin/time -o "$root/wine.time" -f '%e %U %S' bash scripts/wine.sh cmd /c exit >"$root/wine.log" 2>&1; then
  cat "$root/wine.log"; failed+=(wine)
fi
# The times are the last line (time puts a line of its own before them when
# the command fails).
cpu+=("$(printf '%-8s prefix %5s s (wall %s s)' wine "$(awk 'END { printf "%.0f", $2 + $3 }' "$root/wine.time")" \
  "$(awk 'END { print $1 }' "$root/wine.time")")")
run_config windows-x86_64 "-LE slow" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake
run_config windows-x86 "-LE slow" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
echo "=== same archives: the Windows builds' against the release build's"
if bash scripts/compare_archives.sh "$root/release/same-archives" "$root/windows-x86_64/same-archives" \
    "$root/windows-x86/same-archives" >"$root/same-archives.log" 2>&1; then
  tail -n 1 "$root/same-archives.log"
else
  cat "$root/same-archives.log"; failed+=(same-archives)
fi

# macOS (both slices of the universal library) and Windows on ARM64, with
# Zig: their libraries are the ones the packages hold. The tests are built
# for one Mac slice only (the two share all their system code; the x86-64
# slice still builds the stand-ins and tools), which keeps this step's time down.
export KS_ZIG
KS_ZIG=$(bash scripts/zig.sh) || failed+=(zig)
zig_release=(-DCMAKE_BUILD_TYPE=Release)
build_only macos-arm64 "${zig_release[@]}" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-zig-macos-arm64.cmake
build_only macos-x86_64 "${zig_release[@]}" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-zig-macos-x86_64.cmake \
  -DKS_BUILD_TESTS=OFF
build_only windows-arm64 "${zig_release[@]}" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-zig-windows-arm64.cmake

# Last, the two packages from the libraries these configurations built and
# tested, checked as a Xojo developer receives them (nothing is rebuilt), and
# the checker's self-test on every platform in them.
timed_step package "pack and check" "^(Version|Loaded|Left out|NOT |checker faults)" \
  bash scripts/package.sh --from-builds "$root" --out "$root/dist" --check-faults

# The same commit gives the same packages: the shipped libraries and the
# Windows plugins built again in another folder, packed again, compared.
timed_step reproducible "build and pack again" "^same bytes" bash tests/package/reproducible.sh "$root"

echo "=== CPU time (user + system) per configuration, and wall time"
printf '%s\n' "${cpu[@]}"
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "FAILED configurations: ${failed[*]}"
  exit 1
fi
echo "All configurations passed."
