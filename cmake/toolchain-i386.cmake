# 32-bit x86 with Debian's i686 cross compiler and the :i386 libraries (it
# installs beside the ARM cross compilers, unlike g++-multilib). Runs natively.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KS_CROSS_TRIPLET i686-linux-gnu)
set(KS_CROSS_MULTIARCH i386-linux-gnu)
set(KS_CROSS_QEMU "")
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
