# Shared part of the toolchains that build the shipped Linux libraries with
# Zig's C/C++ compiler against an old glibc (KS_GLIBC_BASELINE), its libc++
# linked in statically:
#   KS_ZIG_TARGET       Zig's target without the glibc version (aarch64-linux-gnu)
#   KS_CROSS_MULTIARCH  Debian's multiarch folder whose static zlib is linked in
#   KS_ZIG_CPU          the processor the code may assume (-mcpu), empty: Zig's baseline
# Nothing else comes from the build machine: no header or library of its own
# glibc, whose symbol versions are newer than the baseline.
include(${CMAKE_CURRENT_LIST_DIR}/glibc-baseline.cmake)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/cc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/c++)
set(CMAKE_C_COMPILER_TARGET ${KS_ZIG_TARGET}.${KS_GLIBC_BASELINE})
set(CMAKE_CXX_COMPILER_TARGET ${KS_ZIG_TARGET}.${KS_GLIBC_BASELINE})
# Hardened as distributions build their libraries (glibc has the checking
# functions and the stack guard at the baseline on every target). Line tables
# for the symbol files; the shipped files are stripped after linking
# (KS_RELEASE_BINARIES). KS_TOOLCHAIN_FLAGS reach the link too, where Zig
# builds its run-time for the same processor (-mcpu).
set(KS_TOOLCHAIN_FLAGS -fstack-protector-strong -D_FORTIFY_SOURCE=2 -g1)
if(KS_ZIG_CPU)
  list(PREPEND KS_TOOLCHAIN_FLAGS -mcpu=${KS_ZIG_CPU})
endif()
set(CMAKE_AR ${CMAKE_CURRENT_LIST_DIR}/zig/ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${CMAKE_CURRENT_LIST_DIR}/zig/ranlib CACHE FILEPATH "")
# Linked with symbols and split afterwards: the shipped file, stripped (a
# fifth of the size), and its symbol file. lld under Zig writes no build-id
# itself, so the plugins carry a note for it that the split fills in.
set(KS_RELEASE_BINARIES ON)
set(KS_ELF_BUILD_ID_NOTE ON)
set(CMAKE_FIND_ROOT_PATH ${CMAKE_CURRENT_LIST_DIR}/zig)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib: Debian's static library for the target (position-independent C that
# needs only GLIBC_2.17 or older symbols), with its two headers in a folder
# of their own, so that /usr/include with the build machine's glibc headers
# stays out of the include path.
set(ZLIB_LIBRARY /usr/lib/${KS_CROSS_MULTIARCH}/libz.a CACHE FILEPATH "")
set(ks_zlib_include ${CMAKE_BINARY_DIR}/zlib-include)
file(MAKE_DIRECTORY ${ks_zlib_include})
foreach(h zlib.h zconf.h)
  file(CREATE_LINK /usr/include/${h} ${ks_zlib_include}/${h} SYMBOLIC)
endforeach()
set(ZLIB_INCLUDE_DIR ${ks_zlib_include} CACHE PATH "")
