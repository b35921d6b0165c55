# The shipped x86-64 library: Zig against the oldest glibc it offers.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KS_ZIG_TARGET x86_64-linux-gnu)
set(KS_CROSS_MULTIARCH x86_64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/zig-linux.cmake)
