# Cross-builds for 64-bit little-endian MIPS Linux (the n64 ABI) with
# Debian's g++-mips64el-linux-gnuabi64; its tests run under qemu-user (Debian
# package qemu-user):
#   cmake --workflow --preset mips64el   (in build/mips64el)
# Debian's default architecture level (MIPS64r2) is kept.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips64)
set(cross_triplet mips64el-linux-gnuabi64)
set(cross_emulator qemu-mips64el)
set(NV12TOI420_DEBIAN_ARCHITECTURE mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/CrossToolchain.cmake)
