# The shipped ARMv7 hard-float library: Zig against the oldest glibc it offers.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(KS_ZIG_TARGET arm-linux-gnueabihf)
set(KS_CROSS_MULTIARCH arm-linux-gnueabihf)
# Debian's armhf baseline: ARMv7-A with Thumb-2 and VFPv3-D16, no NEON. Zig's
# own baseline assumes NEON and 32 double registers, which not every ARMv7 has,
# and "baseline-neon-d32" is not enough: Zig's v7a feature brings NEON back
# with it, so its compiler run-time (memcpy, memset, exp) came out with NEON.
# These are v7a's features without NEON, spelled out, for every part of the
# library, run-time included.
set(KS_ZIG_CPU generic+aclass+db+dsp+has_v7+perfmon+vfp3d16)
include(${CMAKE_CURRENT_LIST_DIR}/zig-linux.cmake)
