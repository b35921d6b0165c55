# Shared part of the Debian cross toolchains: the triplet's gcc, the :ARCH
# multiarch libraries, and qemu-user for running what was built.
#   KS_CROSS_TRIPLET    the compiler's prefix (aarch64-linux-gnu)
#   KS_CROSS_MULTIARCH  Debian's multiarch folder (lib/aarch64-linux-gnu)
#   KS_CROSS_QEMU       qemu-user binary, empty when the build machine runs it
#   KS_CROSS_QEMU_CPU   the processor qemu emulates, empty: its default
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${KS_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KS_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${KS_CROSS_MULTIARCH})
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
if(KS_CROSS_QEMU)
  # The cross libc, not the multiarch one: qemu hangs in pthread_create when
  # the loader and libc come from packages of different versions.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KS_CROSS_QEMU} -L /usr/${KS_CROSS_TRIPLET}
      -E LD_LIBRARY_PATH=/usr/${KS_CROSS_TRIPLET}/lib)
  if(KS_CROSS_QEMU_CPU)
    list(INSERT CMAKE_CROSSCOMPILING_EMULATOR 1 -cpu ${KS_CROSS_QEMU_CPU})
  endif()
endif()
