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
#
# The configurations are CMakePresets.json's: each test preset runs, in the
# file's order (one whose build loads shipped libraries gets them built
# first), then each configure preset that is built and not run. What presets
# cannot say is here: the timing, Wine's prefix, the archive comparison, the
# packages.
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

# build <name> <folder>: builds the configure preset's folder, in the
# environment the preset sets (its sanitizer options: the build runs the
# help generator).
build() {
  local environment
  mapfile -t environment < <(python3 scripts/presets.py env "$1")
  env "${environment[@]}" /usr/bin/time -o "$2.build.time" -f '%U %S %e' \
    cmake --build "$2" -j "$jobs" >"$2.build.log" 2>&1
}

# run_config <preset> [cmake arguments...]: the configure, build and test
# presets of that name, built in ROOT/<preset>.
run_config() {
  local name=$1
  shift
  local dir="$root/$name"
  echo "=== $name: configure and build"
  if ! cmake --preset "$name" -B "$dir" "$@" >"$dir.configure.log" 2>&1; then
    mkdir -p "$(dirname "$dir")"; cat "$dir.configure.log"; failed+=("$name"); return
  fi
  if ! build "$name" "$dir"; then
    tail -n 60 "$dir.build.log"; failed+=("$name"); return
  fi
  echo "=== $name: test"
  if ! /usr/bin/time -o "$dir.ctest.time" -f '%U %S %e' \
      ctest --preset "$name" --test-dir "$dir" -j "$jobs" >"$dir.ctest.log" 2>&1; then
    grep -E -A40 'Failed|\*\*\*|Exception|FAILED' "$dir.ctest.log" | head -n 200
    failed+=("$name")
  fi
  echo "=== $name:"; grep -E "tests passed|tests failed" "$dir.ctest.log" | tail -n 1
  cpu+=("$(printf '%-8s build %5s s  test %5s s  (wall %s + %s s)' "$name" \
    "$(cpu_of "$dir.build.time")" "$(cpu_of "$dir.ctest.time")" \
    "$(wall_of "$dir.build.time")" "$(wall_of "$dir.ctest.time")")")
}

# build_only <preset>: a configuration whose programs this machine cannot
# run: built (plugins, stand-ins, tools and, unless the preset says
# otherwise, tests, these without optimisation) so that code that does not
# build there fails here, and not run.
build_only() {
  local name=$1
  local dir="$root/$name"
  echo "=== $name: configure and build (not run: nothing here runs its code)"
  mkdir -p "$root"
  # Timed too: Zig builds its C++ run-time for the target while CMake checks the compiler.
  if ! /usr/bin/time -o "$dir.configure.time" -f '%U %S %e' \
      cmake --preset "$name" -B "$dir" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"; failed+=("$name"); return
  fi
  if ! build "$name" "$dir"; then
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

# shipped_config <preset> <ship target>: a configuration that loads the
# shipped libraries of that target, from this run's ROOT.
shipped_config() {
  local name=$1
  ship "$2"
  if [[ -z $shipped ]]; then
    echo "=== $name: not run, its shipped libraries did not build"; failed+=("$name"); return
  fi
  run_config "$name" "$shipped"
}

mkdir -p "$root"
configs=$(python3 scripts/presets.py tests) || exit 1
built_only=$(python3 scripts/presets.py built-only) || exit 1

# The Windows test programs run once each under Wine (scripts/wine.sh), in
# one prefix inside the build folder, made before the first of them and
# timed. Their test CPU times below leave out Wine's processes, which Wine
# starts outside CTest's process tree.
case $root in /*) wine_root=$root ;; *) wine_root=$PWD/$root ;; esac
export KS_WINE_PREFIX=$wine_root/wine WINEDEBUG=-all
wine_prefix() {
  echo "=== wine: prefix $KS_WINE_PREFIX"
  if ! /usr/bin/time -o "$root/wine.time" -f '%e %U %S' bash scripts/wine.sh cmd /c exit >"$root/wine.log" 2>&1; then
    cat "$root/wine.log"; failed+=(wine)
  fi
  # The times are the last line (time puts a line of its own before them
  # when the command fails).
  cpu+=("$(printf '%-8s prefix %5s s (wall %s s)' wine "$(awk 'END { printf "%.0f", $2 + $3 }' "$root/wine.time")" \
    "$(awk 'END { print $1 }' "$root/wine.time")")")
}

have_prefix=0
mapfile -t configs <<<"$configs"
for line in "${configs[@]}"; do
  read -r name target runner <<<"$line"
  if [[ $runner == wine && $have_prefix -eq 0 ]]; then
    wine_prefix; have_prefix=1
  fi
  if [[ $target == - ]]; then run_config "$name"; else shipped_config "$name" "$target"; fi
done

# The archives the Windows builds wrote must be the release build's, read by
# the peers.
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
for name in $built_only; do build_only "$name"; done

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
