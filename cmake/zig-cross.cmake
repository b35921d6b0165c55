# Shared part of the Zig toolchains for the targets this machine builds but
# cannot run (macOS, Windows on ARM64): Zig's C and C++ compiler and archiver
# for KS_ZIG_TARGET, and nothing of the build machine's headers or libraries.
set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/cc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/c++)
set(CMAKE_C_COMPILER_TARGET ${KS_ZIG_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${KS_ZIG_TARGET})
set(CMAKE_AR ${CMAKE_CURRENT_LIST_DIR}/zig/ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${CMAKE_CURRENT_LIST_DIR}/zig/ranlib CACHE FILEPATH "")
# CMake's compiler checks link with the Release flags, so that Zig builds its
# C++ run-time once, as the build itself links it.
set(CMAKE_TRY_COMPILE_CONFIGURATION Release)
set(CMAKE_FIND_ROOT_PATH ${CMAKE_CURRENT_LIST_DIR}/zig)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# zlib from Debian's sources (cmake/zlib-source.cmake) and GoogleTest from
# Debian's (/usr/src/googletest): Zig brings neither.
set(KS_ZLIB_FROM_SOURCE ON)
set(KS_GTEST_FROM_SOURCE ON)
set(KS_TOOLS_PNG OFF)  # no libpng: the tools are kszip alone
