# The shipped ARMv7 hard-float library: Zig against the oldest glibc it offers.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(KS_ZIG_TARGET arm-linux-gnueabihf)
set(KS_CROSS_MULTIARCH arm-linux-gnueabihf)
# Debian's armhf baseline: ARMv7-A with Thumb-2 and VFPv3-D16, no NEON (Zig's
# own baseline assumes NEON and 32 double registers, which not every ARMv7 has).
set(KS_ZIG_CPU baseline-neon-d32)
include(${CMAKE_CURRENT_LIST_DIR}/zig-linux.cmake)
