# Cross-builds for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu; its
# tests run under qemu-user (Debian package qemu-user):
#   cmake --workflow --preset aarch64   (in build/aarch64)
# Debian's default architecture level (Armv8-A) is kept.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(cross_triplet aarch64-linux-gnu)
set(cross_emulator qemu-aarch64)
set(NV12TOI420_DEBIAN_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/CrossToolchain.cmake)
