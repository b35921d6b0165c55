# Windows x86 with Debian's mingw-w64 (posix thread model); tests run under Wine.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KS_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-cross.cmake)
