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
# Hardened as the x86 DLLs are, with Zig's own stack-protector library (its
# guard is a fixed value, not one drawn at load as GCC's libssp draws it) and
# mingw-w64's checked string functions. Line tables for the symbol files.
set(KS_TOOLCHAIN_FLAGS -fstack-protector-strong -D_FORTIFY_SOURCE=2 -g1)
# Programs without debug information or a PDB beside them; the plugins are
# linked with their symbols and split afterwards (cmake/zig/dll.sh,
# KS_RELEASE_BINARIES), the DLL stripped, stamped 0.
set(CMAKE_EXE_LINKER_FLAGS_INIT -s)
set(KS_RELEASE_BINARIES ON)
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/zig-windows-rules.cmake)
# The version resource: LLVM's windres for ARM64, preprocessed by Zig's
# compiler, which has the Windows headers.
set(CMAKE_RC_COMPILER llvm-windres-19)
set(CMAKE_RC_FLAGS_INIT "--target=aarch64-w64-mingw32 --preprocessor=${CMAKE_CURRENT_LIST_DIR}/zig/cc \
--preprocessor-arg=-target --preprocessor-arg=${KS_ZIG_TARGET} --preprocessor-arg=-E \
--preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED")
# ISA-L's arm64 assembly does not build for Windows: zlib (the engine's own
# choice for this target).
