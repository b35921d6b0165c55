# The macOS library's arm64 slice (Apple silicon): Zig, linked by ld64.lld-19.
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(KS_ZIG_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/zig-macos.cmake)
