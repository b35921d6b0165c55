# Windows x86-64 with Debian's mingw-w64 (posix thread model); tests run under Wine.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(KS_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-cross.cmake)
