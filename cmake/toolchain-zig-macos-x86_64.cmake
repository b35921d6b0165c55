# The macOS library's x86-64 slice (Intel Macs): Zig, linked by ld64.lld-19.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KS_ZIG_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/zig-macos.cmake)
