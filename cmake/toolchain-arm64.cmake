# 64-bit ARM with Debian's cross compiler and the :arm64 libraries, run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KS_CROSS_TRIPLET aarch64-linux-gnu)
set(KS_CROSS_MULTIARCH aarch64-linux-gnu)
set(KS_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
