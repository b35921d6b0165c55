# Windows with Debian's mingw-w64 (posix thread model), for the target whose
# toolchain file sets CMAKE_SYSTEM_PROCESSOR and KS_MINGW_TRIPLET; tests run
# under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${KS_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KS_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KS_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KS_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs and plugins that need only Windows's own DLLs: the C++ and GCC
# run-times, winpthread and zlib are linked in.
# printf and friends from mingw itself: C99 formats (%zu) on every msvcrt.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Hardened as on Linux: the stack guard from GCC's libssp (linked in), the
# checked string functions of mingw-w64's headers.
set(KS_TOOLCHAIN_FLAGS -fstack-protector-strong -D_FORTIFY_SOURCE=2)
# The PE time stamp is 0, whenever and wherever the DLL is linked, so that the
# same sources give the same bytes; the plugins are stripped after linking
# (KS_RELEASE_BINARIES), which keeps that stamp.
set(KS_PLUGIN_LINK_FLAGS -Wl,--no-insert-timestamp)
set(KS_RELEASE_BINARIES ON)
set(ZLIB_USE_STATIC_LIBS ON)
# Wine in a prefix of the build's own (scripts/wine.sh), quiet.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine.sh)
