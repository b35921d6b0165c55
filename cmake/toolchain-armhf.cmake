# ARMv7 hard-float with Debian's cross compiler and the :armhf libraries, run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(KS_CROSS_TRIPLET arm-linux-gnueabihf)
set(KS_CROSS_MULTIARCH arm-linux-gnueabihf)
set(KS_CROSS_QEMU qemu-arm)
# Debian's armhf baseline as a core: an ARMv7 one with VFPv3-D16 and no NEON,
# where an instruction beyond it (in the shipped libraries too) dies with
# SIGILL; qemu's default core has both. (Being ARMv7-R, it also divides in
# hardware, which not every ARMv7-A core does: that is not caught here.)
set(KS_CROSS_QEMU_CPU cortex-r5f)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
