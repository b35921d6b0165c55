# Shared part of the toolchains that build the macOS libraries with Zig's C
# and C++ compiler, for the target whose toolchain file sets KS_ZIG_ARCH
# (aarch64 or x86_64) and CMAKE_SYSTEM_PROCESSOR. macOS 11.0 is the oldest
# system Zig 0.11 carries headers and a libSystem stub for. libc++ is linked
# in statically; the libraries need only /usr/lib/libSystem.B.dylib.
#
# Zig's own Mach-O linker exports every global symbol whatever its visibility
# and refuses an export list, so every link goes through Debian's ld64.lld-19
# (cmake/zig/ld64.sh, made CMake's link rule by zig-macos-rules.cmake).
# zlib is built from Debian's sources (cmake/zlib-source.cmake): Zig has no
# zlib for macOS.
set(KS_MACOS_MIN 11.0)
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 20)  # Darwin 20 is macOS 11
set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/cc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/c++)
set(CMAKE_C_COMPILER_TARGET ${KS_ZIG_ARCH}-macos.${KS_MACOS_MIN})
set(CMAKE_CXX_COMPILER_TARGET ${KS_ZIG_ARCH}-macos.${KS_MACOS_MIN})
set(CMAKE_AR ${CMAKE_CURRENT_LIST_DIR}/zig/ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${CMAKE_CURRENT_LIST_DIR}/zig/ranlib CACHE FILEPATH "")
# Shipped without debug information (Zig's compiler emits it unasked).
set(CMAKE_SHARED_LINKER_FLAGS_INIT -Wl,-S)
# macOS libraries Zig carries no stub of (libiconv, for the tests).
set(CMAKE_EXE_LINKER_FLAGS_INIT -L${CMAKE_CURRENT_LIST_DIR}/macos-stubs)
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/zig-macos-rules.cmake)
# Nothing of the build machine: no SDK, no libraries or headers of its own.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "")
# CMake's compiler checks link with the Release flags, so that Zig builds its
# C++ run-time once, as the build itself links it.
set(CMAKE_TRY_COMPILE_CONFIGURATION Release)
set(CMAKE_FIND_ROOT_PATH ${CMAKE_CURRENT_LIST_DIR}/zig)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(KS_ZLIB_FROM_SOURCE ON)
set(KS_GTEST_FROM_SOURCE ON)
set(KS_TOOLS_PNG OFF)  # no libpng: the tools are kszip alone
set(KS_CODEC zlib CACHE STRING "" FORCE)
