#!/usr/bin/env bash
# Builds every target whose toolchain is installed (as root it installs them
# first, as the test command does) and writes the two packages a Xojo
# developer drops into the IDE's Plugins folder:
#   dist/KSZipArchives.xojo_plugin and dist/KSEffectsRaw.xojo_plugin
# A target whose toolchain is missing is left out, with a message. Each
# package is then checked as the user receives it (tests/package).
#
#   package.sh [--from-builds ROOT] [--out DIR] [--prebuilt PLATFORM=DIR]...
# --from-builds ROOT: the test command's last step. A target whose test
# configuration (ROOT/release, ROOT/i386, ...) is there is packed from that
# build as it stands, so the packages hold the very files the tests loaded and
# nothing is built twice; only a target without one is built, in ROOT/package.
# --out DIR: where the packages go (default dist). Beside them, in
# DIR/symbols/PLATFORM/, the symbol file of each library they hold (the
# library as linked, before it was stripped; an ELF one has the same build-id).
# --prebuilt PLATFORM=DIR: the two libraries of that platform folder as built
# elsewhere (a Mac build: "Mac Universal=DIR" with libKSZipArchives.dylib and
# libKSEffectsRaw.dylib); packed and checked as far as this machine can, and
# that platform is not built here. Their symbol files are taken from
# DIR/../symbols/ when the build left them there.
# --check-faults: the package checker's self-test on the ZIP package written
# (tests/package/checker_faults.py): each platform's checks must catch a
# library broken on purpose.
# Relative paths are read from the folder package.sh is started in.
#
# Environment: KS_BUILD_ROOT (default build), KS_JOBS (default: all cores),
# SOURCE_DATE_EPOCH (file times in the packages; default: the last commit).
set -uo pipefail
caller=$PWD
cd "$(dirname "$0")/.."

# A path as the caller meant it: relative ones from the caller's folder.
from_caller() {
  case $1 in /*) printf '%s\n' "$1" ;; *) printf '%s\n' "$caller/$1" ;; esac
}

usage="usage: package.sh [--from-builds ROOT] [--out DIR] [--prebuilt PLATFORM=DIR]... [--check-faults]"
from_builds="" dist=$(from_caller dist) prebuilt=() check_faults=0
while [[ $# -gt 0 ]]; do
  case $1 in
    --from-builds) from_builds=$(from_caller "${2:?}"); shift 2 ;;
    --out) dist=$(from_caller "${2:?}"); shift 2 ;;
    --check-faults) check_faults=1; shift ;;
    --prebuilt)
      case ${2:-} in
        "Linux X86="?* | "Linux x86-64="?* | "Linux ARM="?* | "Linux arm64="?* | "Windows="?* | \
        "Windows x86-64="?* | "Windows arm64="?* | "Mac x86-64="?* | "Mac arm64="?* | "Mac Universal="?*)
          prebuilt+=("${2%%=*}=$(from_caller "${2#*=}")") ;;
        *) echo "package.sh: --prebuilt wants PLATFORM=DIR with a platform folder the IDE reads" >&2; exit 2 ;;
      esac
      shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
# What was given must be there before anything is built.
mkdir -p "$dist" 2>/dev/null || { echo "package.sh: --out $dist: cannot make that folder" >&2; exit 2; }
if [[ -n $from_builds && ! -d $from_builds ]]; then
  echo "package.sh: --from-builds $from_builds: no such folder" >&2; exit 2
fi
for pair in "${prebuilt[@]}"; do
  [[ -d ${pair#*=} ]] || { echo "package.sh: --prebuilt ${pair%%=*}: no folder ${pair#*=}" >&2; exit 2; }
done
echo "=== packages into $dist"
bash scripts/deps.sh package || exit 1

jobs=${KS_JOBS:-$(nproc)}
root=${from_builds:-${KS_BUILD_ROOT:-build}}/package

# The targets, one a line:
#   platform folder | build folder | preset (CMakePresets.json, also the test
#   configuration's folder) | ZIP library | effects library | base plugin |
#   host that loads them here
# Paths are inside the target's build folder. The host is a command line in
# which "@" stands for the build folder; "-": no stand-in host for this
# platform on this machine (its libraries are packed and checked, not loaded).
# The first line is the native build, whose kszip writes the packages and
# whose help pages they carry.
qemu_arm64="qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib"
# ARMv7 on a core without NEON and with 16 double registers, the baseline
# the library is built for (the armhf test configuration runs on it too).
qemu_armhf="qemu-arm -cpu cortex-r5f -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib"
# Windows libraries load in the Windows stand-in host under Wine, in one
# prefix (the test command's, or one made here once).
wine="bash scripts/wine.sh"
export KS_WINE_PREFIX=${KS_WINE_PREFIX:-$(realpath -m "$root")/wine} WINEDEBUG=${WINEDEBUG:--all}
have_wine=1
command -v wine >/dev/null || have_wine=0
so="plugins/libKSZipArchives.so|plugins/libKSEffectsRaw.so|plugins/libKSRawBitmap.so"
dll="plugins/KSZipArchives.dll|plugins/KSEffectsRaw.dll|plugins/KSRawBitmap.dll"
targets=(
  "Linux x86-64|linux-x86_64|release|$so|@/standin/host/ks-registrations"
  "Linux X86|linux-x86|i386|$so|@/standin/host/ks-registrations"
  "Linux arm64|linux-arm64|arm64|$so|$qemu_arm64 @/standin/host/ks-registrations"
  "Linux ARM|linux-armhf|armhf|$so|$qemu_armhf @/standin/host/ks-registrations"
  "Windows x86-64|windows-x86_64|windows-x86_64|$dll|$wine @/standin/host/ks-registrations.exe"
  "Windows|windows-x86|windows-x86|$dll|$wine @/standin/host/ks-registrations.exe"
)

zip_libs=() effects_libs=() hosts_zip=() hosts_effects=() built=() missing=() failed=()
native=""
is_prebuilt() {
  local p
  for p in "${prebuilt[@]}"; do [[ ${p%%=*} == "$1" ]] && return 0; done
  return 1
}
for line in "${targets[@]}"; do
  IFS='|' read -r platform dir config zip_lib effects_lib base host <<<"$line"
  if is_prebuilt "$platform" && [[ $dir != linux-x86_64 ]]; then
    continue  # added below, from the libraries given
  fi
  if ! bash scripts/deps.sh have "$config"; then
    echo "=== $platform: left out, its toolchain is not installed (scripts/deps.sh have $config)"
    missing+=("$platform")
    continue
  fi
  if [[ $host == "$wine "* && $have_wine -eq 0 ]]; then
    echo "=== $platform: Wine is not installed; its libraries are packed and checked, not loaded"
    host=-
  fi
  b=$root/$dir
  if [[ -n $from_builds && -f $from_builds/$config/CMakeCache.txt ]]; then
    b=$from_builds/$config
  fi
  mkdir -p "$b"
  extra=(-DKS_BUILD_TESTS=OFF -DKS_BUILD_TOOLS=OFF)
  build_targets=(KSZipArchives KSEffectsRaw)
  [[ $host == - ]] || build_targets+=(KSRawBitmap ks-registrations)
  if [[ -z $native ]]; then
    extra=(-DKS_BUILD_TESTS=OFF -DKS_BUILD_TOOLS=ON)
    build_targets+=(kszip ks_help)
  fi
  log=$root/$dir configured=0 shipped_dir=()
  mkdir -p "$root"
  if [[ $b == "$root/$dir" ]]; then
    echo "=== $platform: build in $b"
    # The Linux libraries that ship are the Zig build's (scripts/ship.sh,
    # into $root/ship-$dir/plugins); this build loads them.
    if [[ $dir == linux-* ]]; then
      if KS_JOBS=$jobs bash scripts/ship.sh --root "$root" "${dir#linux-}"; then
        shipped_dir=(-DKS_SHIPPED_PLUGIN_DIR="$(realpath "$root/ship-$dir/plugins")")
      else
        configured=1
      fi
    fi
    [[ $configured -ne 0 ]] ||
      cmake --preset "$config" -B "$b" "${extra[@]}" "${shipped_dir[@]}" >"$log.configure.log" 2>&1 ||
      configured=1
  else
    # The test configuration as the test command configured it: its build is
    # up to date, so building the targets again only confirms that.
    echo "=== $platform: from the test configuration in $b"
    : >"$log.configure.log"
    if [[ $dir == linux-* ]] && ! grep -q '^KS_SHIPPED_PLUGIN_DIR:PATH=.' "$b/CMakeCache.txt"; then
      echo "=== $platform: $b loads libraries of its own, not the shipped ones; FAILED"
      failed+=("$platform")
      continue
    fi
  fi
  # A build that loads shipped libraries links its links to them instead.
  if grep -q '^KS_SHIPPED_PLUGIN_DIR:PATH=.' "$b/CMakeCache.txt" 2>/dev/null; then
    build_targets=("${build_targets[@]/#KSZipArchives/KSZipArchives_shipped}")
    build_targets=("${build_targets[@]/#KSEffectsRaw/KSEffectsRaw_shipped}")
  fi
  if [[ $configured -ne 0 ]] ||
     ! cmake --build "$b" -j "$jobs" --target "${build_targets[@]}" >"$log.build.log" 2>&1; then
    tail -n 40 "$log.configure.log" "$log.build.log" 2>/dev/null
    echo "=== $platform: build FAILED"
    failed+=("$platform")
    continue
  fi
  [[ -z $native ]] && native=$b
  built+=("$platform")
  # The files themselves: a build that loads shipped libraries holds only
  # links to them.
  shipped=$(sed -n 's/^KS_SHIPPED_PLUGIN_DIR:PATH=//p' "$b/CMakeCache.txt")
  if [[ -n $shipped ]]; then
    zip_libs+=("$platform=$shipped/${zip_lib##*/}")
    effects_libs+=("$platform=$shipped/${effects_lib##*/}")
  else
    zip_libs+=("$platform=$b/$zip_lib")
    effects_libs+=("$platform=$b/$effects_lib")
  fi
  if [[ $host != - ]]; then
    hosts_zip+=(--host "$platform=${host//@/$b}")
    hosts_effects+=(--host "$platform=${host//@/$b}" --base "$platform=$b/$base")
  fi
done

# The two libraries' file names in a platform folder: zip_file, effects_file.
library_files() {
  case $1 in
    Linux*) zip_file=libKSZipArchives.so effects_file=libKSEffectsRaw.so ;;
    Windows*) zip_file=KSZipArchives.dll effects_file=KSEffectsRaw.dll ;;
    Mac*) zip_file=libKSZipArchives.dylib effects_file=libKSEffectsRaw.dylib ;;
  esac
}

# The platforms this machine builds with Zig but runs nothing of (no stand-in
# host loads them here; they are packed and inspected):
#   platform folder | ship.sh target | test configurations (Mac: both slices)
# From the test configurations when the test command built them, else by
# scripts/ship.sh in ROOT/package/.
zig_targets=(
  "Mac Universal|macos|macos-arm64 macos-x86_64"
  "Windows arm64|windows-arm64|windows-arm64"
)
for line in "${zig_targets[@]}"; do
  IFS='|' read -r platform target configs <<<"$line"
  is_prebuilt "$platform" && continue
  probe=${configs%% *}
  if ! bash scripts/deps.sh have "$probe"; then
    echo "=== $platform: left out, its linker is not installed (scripts/deps.sh have $probe)"
    missing+=("$platform")
    continue
  fi
  library_files "$platform"
  builds=()
  for c in $configs; do
    [[ -n $from_builds && -f $from_builds/$c/CMakeCache.txt ]] && builds+=("$from_builds/$c")
  done
  ok=1
  if [[ ${#builds[@]} -eq $(wc -w <<<"$configs") ]]; then
    echo "=== $platform: from the test configurations ${builds[*]} (built, not run here)"
    for b in "${builds[@]}"; do
      cmake --build "$b" -j "$jobs" --target KSZipArchives KSEffectsRaw >"$root/$target.build.log" 2>&1 || ok=0
    done
    from=${builds[0]}/plugins
    if [[ $ok -eq 1 && $target == macos ]]; then
      from=$root/mac-universal/plugins
      bash scripts/mac-universal.sh "${builds[0]}" "${builds[1]}" "$root/mac-universal" || ok=0
    fi
  else
    echo "=== $platform: build in $root/ship-$target (built, not run here)"
    KS_JOBS=$jobs bash scripts/ship.sh --root "$root" "$target" || ok=0
    from=$root/ship-$target/plugins
  fi
  if [[ $ok -ne 1 ]]; then
    tail -n 40 "$root/$target.build.log" 2>/dev/null
    echo "=== $platform: build FAILED"
    failed+=("$platform")
    continue
  fi
  built+=("$platform")
  zip_libs+=("$platform=$from/$zip_file")
  effects_libs+=("$platform=$from/$effects_file")
done

for pair in "${prebuilt[@]}"; do
  platform=${pair%%=*} from=${pair#*=}
  if [[ $platform == "Linux x86-64" ]]; then
    echo "=== $platform: not taken prebuilt; the native build makes it and the help pages"
    failed+=("$platform (prebuilt)")
    continue
  fi
  library_files "$platform"
  if [[ ! -f $from/$zip_file || ! -f $from/$effects_file ]]; then
    echo "=== $platform: $from holds no $zip_file and $effects_file"
    failed+=("$platform (prebuilt)")
    continue
  fi
  echo "=== $platform: prebuilt, from $from (not built or loaded here)"
  built+=("$platform")
  zip_libs+=("$platform=$from/$zip_file")
  effects_libs+=("$platform=$from/$effects_file")
done

if [[ -z $native || ${#failed[@]} -gt 0 ]]; then
  echo "FAILED builds: ${failed[*]:-the native build}; no package written"
  exit 1
fi

# The oldest glibc the shipped Linux libraries are built for: none may need
# a newer symbol version.
glibc=$(sed -n 's/^set(KS_GLIBC_BASELINE \([0-9.]*\))/\1/p' cmake/glibc-baseline.cmake)
# The oldest macOS the Mac libraries are built for: none may state a later one.
macos=$(sed -n 's/^set(KS_MACOS_MIN \([0-9.]*\))/\1/p' cmake/zig-macos.cmake)

# The symbol file of each library, beside the packages: what a crash address
# from a user is read against (an ELF library's build-id, a Mac slice's
# LC_UUID names its file).
rm -rf "$dist/symbols"
symbols=()
for pair in "${zip_libs[@]}" "${effects_libs[@]}"; do
  platform=${pair%%=*} library=${pair#*=}
  symbol_file=$(dirname "$library")/../symbols/$(basename "$library")
  if [[ -f $symbol_file ]]; then
    mkdir -p "$dist/symbols/$platform"
    cp "$symbol_file" "$dist/symbols/$platform/"
  else
    echo "=== $platform: no symbol file for $library"
  fi
done
for platform in "${built[@]}"; do
  [[ -d $dist/symbols/$platform ]] && symbols+=(--symbols "$platform=$dist/symbols/$platform")
done

# No library that ships decides anything from the machine it runs on: read
# from every file packed, the Mac and ARM64 Windows ones too, whose builds
# run no CTest here.
status=0
libraries=()
for pair in "${zip_libs[@]}" "${effects_libs[@]}"; do libraries+=("${pair#*=}"); done
echo "=== no run-time choice: ${#libraries[@]} libraries"
bash tests/abi/check_no_run_time_choice.sh "${libraries[@]}" || status=1

# Help pages, the version and the registrations every library must
# reproduce come from the native build.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$native/CMakeCache.txt")
expect=()
for platform in "${built[@]}"; do expect+=(--expect "$platform"); done
mkdir -p "$dist"
for name in KSZipArchives KSEffectsRaw; do
  out=$dist/$name.xojo_plugin
  if [[ $name == KSZipArchives ]]; then
    libs=("${zip_libs[@]}") hosts=("${hosts_zip[@]}") pre=()
  else
    libs=("${effects_libs[@]}") hosts=("${hosts_effects[@]}") pre=("$native/plugins/libKSRawBitmap.so")
  fi
  echo "=== $out"
  if ! bash tools/package/assemble.sh "$native/bin/kszip" "$native/plugins" "$out" "$name" \
         "$native/help/$name" "${libs[@]}"; then
    echo "=== $out: FAILED to write"
    status=1
    continue
  fi
  "$native/standin/host/ks-registrations" "${pre[@]}" "$native/plugins/lib$name.so" >"$root/$name.registrations"
  if ! python3 tests/package/check_package.py "$out" --name "$name" --version "$version" \
         --reference "$root/$name.registrations" "${expect[@]}" "${hosts[@]}" "${symbols[@]}" \
         --max-glibc "$glibc" --max-macos "$macos"; then
    status=1
  fi
done
# The checker's self-test, on the ZIP package: one library broken at a time,
# for every platform's own checks (loading only the native library).
if [[ $check_faults -eq 1 && $status -eq 0 ]]; then
  echo "=== checker faults: $dist/KSZipArchives.xojo_plugin"
  # The Mac library's symbol files, for its UUID's fault (the ARM one's
  # would have every case disassemble it).
  mac_symbols=()
  [[ -d "$dist/symbols/Mac Universal" ]] && mac_symbols=(--symbols "Mac Universal=$dist/symbols/Mac Universal")
  python3 tests/package/checker_faults.py "$dist/KSZipArchives.xojo_plugin" "$root/checker-faults" \
    --name KSZipArchives --version "$version" --reference "$root/KSZipArchives.registrations" "${expect[@]}" \
    --host "Linux x86-64=$native/standin/host/ks-registrations" "${mac_symbols[@]}" --max-glibc "$glibc" \
    --max-macos "$macos" ||
    status=1
fi

# What ran here and what was only built: a platform with a host here loaded
# its libraries in it (natively, under qemu-user or Wine).
loaded=() inspected=()
for platform in "${built[@]}"; do
  if [[ " ${hosts_zip[*]} " == *" $platform="* ]]; then loaded+=("$platform"); else inspected+=("$platform"); fi
done
echo
echo "Version $version; platforms in the packages: ${built[*]}"
echo "Loaded in the stand-in host here: ${loaded[*]:-none}"
[[ ${#inspected[@]} -gt 0 ]] && echo "NOT LOADED, built and inspected only (nothing here runs them): ${inspected[*]}"
echo "Symbol files of their libraries: $dist/symbols/"
[[ ${#missing[@]} -gt 0 ]] && echo "Left out (no toolchain for them here): ${missing[*]}"
if [[ $status -ne 0 ]]; then
  echo "FAILED: a package did not pass its checks"
  exit 1
fi
ls -l "$dist"/*.xojo_plugin
