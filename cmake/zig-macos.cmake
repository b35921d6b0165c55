# Shared part of the toolchains that build the macOS libraries with Zig, for
# the target whose toolchain file sets KS_ZIG_ARCH (aarch64 or x86_64) and
# CMAKE_SYSTEM_PROCESSOR. macOS 11.0 is the oldest system Zig 0.11 carries
# headers and a libSystem stub for. libc++ is linked in statically; the
# libraries need only /usr/lib/libSystem.B.dylib.
#
# Zig's own Mach-O linker exports every global symbol whatever its visibility
# and refuses an export list, so every link goes through Debian's ld64.lld-19
# (cmake/zig/ld64.sh, made CMake's link rule by zig-macos-rules.cmake).
set(KS_MACOS_MIN 11.0)
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 20)  # Darwin 20 is macOS 11
set(KS_ZIG_TARGET ${KS_ZIG_ARCH}-macos.${KS_MACOS_MIN})
include(${CMAKE_CURRENT_LIST_DIR}/zig-cross.cmake)
# Hardened as the Linux libraries are: the stack guard and the checking
# functions are libSystem's (the guard is set at random by dyld).
set(KS_TOOLCHAIN_FLAGS -fstack-protector-strong -D_FORTIFY_SOURCE=2)
# Linked without a debug map (-S: the objects' paths and times would make
# each build folder's file another), with the symbol table, which is kept as
# the symbol file; the shipped file is that image without its local symbols
# (KS_RELEASE_BINARIES, cmake/split_symbols.py). LC_UUID, the hash the
# linker makes of the image, matches the two.
set(CMAKE_SHARED_LINKER_FLAGS_INIT -Wl,-S)
set(KS_RELEASE_BINARIES ON)
# macOS libraries Zig carries no stub of (libiconv, for the tests).
set(CMAKE_EXE_LINKER_FLAGS_INIT -L${CMAKE_CURRENT_LIST_DIR}/macos-stubs)
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/zig-macos-rules.cmake)
# No SDK and no -arch flags: the target comes from Zig's.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "")
# Inflate and CRC-32 by the engine's own choice per target: ISA-L on x86-64
# (its Mach-O objects from scripts/build-isal.sh), zlib on arm64, where
# ISA-L's assembly does not build.
