# The oldest glibc the shipped Linux libraries are built for (the Zig
# toolchains link against its symbol versions) and checked against
# (tests/abi, package.sh). 2.17 is the oldest glibc there is for every Linux
# target: the first for ARM64.
set(KS_GLIBC_BASELINE 2.17)
