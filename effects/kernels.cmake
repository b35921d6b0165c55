# Sources of the kernel effects (rank order, replace colour, selective colour).
set(KS_EFFECTS_KERNEL_SOURCES
  placeholder_kernel_classes.cpp)
