# Windows on ARM64 with Zig's C and C++ compiler (mingw-w64's headers and
# run-time, msvcrt, libc++ linked in statically): the libraries need only
# Windows's own DLLs. DLLs are linked through cmake/zig/dll.sh
# (zig-windows-rules.cmake). Nothing here runs ARM64 Windows code.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(KS_ZIG_TARGET aarch64-windows-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/zig-cross.cmake)
# printf and friends from mingw itself: C99 formats (%zu) on every msvcrt.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
# Shipped without debug information or a PDB beside it.
set(CMAKE_SHARED_LINKER_FLAGS_INIT -s)
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/zig-windows-rules.cmake)
set(KS_CODEC zlib CACHE STRING "" FORCE)
