# Windows on ARM64 with Zig's C and C++ compiler (mingw-w64's headers and
# run-time, msvcrt, libc++ linked in statically): the libraries need only
# Windows's own DLLs. DLLs are linked through cmake/zig/dll.sh
# (zig-windows-rules.cmake); zlib is built from Debian's sources
# (cmake/zlib-source.cmake). Nothing here runs ARM64 Windows code.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(KS_ZIG_TARGET aarch64-windows-gnu)
set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/cc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/c++)
set(CMAKE_C_COMPILER_TARGET ${KS_ZIG_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${KS_ZIG_TARGET})
set(CMAKE_AR ${CMAKE_CURRENT_LIST_DIR}/zig/ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${CMAKE_CURRENT_LIST_DIR}/zig/ranlib CACHE FILEPATH "")
# Shipped without debug information or a PDB beside it.
set(CMAKE_SHARED_LINKER_FLAGS_INIT -s)
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/zig-windows-rules.cmake)
# printf and friends from mingw itself: C99 formats (%zu) on every msvcrt.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
# CMake's compiler checks link with the Release flags, so that Zig builds its
# C++ run-time once, as the build itself links it.
set(CMAKE_TRY_COMPILE_CONFIGURATION Release)
set(CMAKE_FIND_ROOT_PATH ${CMAKE_CURRENT_LIST_DIR}/zig)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(KS_ZLIB_FROM_SOURCE ON)
set(KS_CODEC zlib CACHE STRING "" FORCE)
