# Sources of the kernel effects (rank order, replace colour, selective colour).
set(KS_EFFECTS_KERNEL_SOURCES
  color_distance.cpp
  kernel_rank_order.cpp
  kernel_replace_color.cpp
  kernel_selective_color.cpp
  rank_order.cpp
  replace_color.cpp
  selective_color.cpp)

# The row routines are written to be vectorised, which -O2 does only in part;
# and no multiply-add may be fused, so every build rounds the same way.
set_source_files_properties(
  kernel_rank_order.cpp kernel_replace_color.cpp kernel_selective_color.cpp color_distance.cpp
  PROPERTIES COMPILE_OPTIONS "-O3;-ffp-contract=off")
