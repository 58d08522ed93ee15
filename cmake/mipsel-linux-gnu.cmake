# Cross-builds for 32-bit little-endian MIPS Linux with Debian's
# g++-mipsel-linux-gnu; its tests run under qemu-user (Debian package
# qemu-user):
#   cmake --workflow --preset mipsel   (in build/mipsel)
# Debian's default architecture level (MIPS32r2) is kept.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(cross_triplet mipsel-linux-gnu)
set(cross_emulator qemu-mipsel)
set(NV12TOI420_DEBIAN_ARCHITECTURE mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/CrossToolchain.cmake)
