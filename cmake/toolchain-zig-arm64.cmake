# The shipped ARM64 library: Zig against the oldest glibc it offers.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KS_ZIG_TARGET aarch64-linux-gnu)
set(KS_CROSS_MULTIARCH aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/zig-linux.cmake)
