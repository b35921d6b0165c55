# The shipped x86 (i686) library: Zig against the oldest glibc it offers.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KS_ZIG_TARGET x86-linux-gnu)
set(KS_CROSS_MULTIARCH i386-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/zig-linux.cmake)
