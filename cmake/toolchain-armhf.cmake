# ARMv7 hard-float with Debian's cross compiler and the :armhf libraries, run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(KS_CROSS_TRIPLET arm-linux-gnueabihf)
set(KS_CROSS_MULTIARCH arm-linux-gnueabihf)
set(KS_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
