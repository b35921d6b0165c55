# The oldest glibc the shipped Linux libraries are built for (the Zig
# toolchains link against its symbol versions) and checked against
# (tests/abi). 2.17 is the oldest Zig 0.11 offers on every Linux target (the
# first glibc for ARM64).
set(KS_GLIBC_BASELINE 2.17)
