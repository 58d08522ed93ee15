# Cross-builds for 32-bit Arm Linux (armhf: a Raspberry Pi with its 32-bit
# system, most Armv7 boards) with Debian's g++-arm-linux-gnueabihf; its tests
# run under qemu-user (Debian package qemu-user):
#   cmake --workflow --preset armhf   (in build/armhf)
# Debian's armhf baseline is kept: Armv7-A with VFPv3-D16 and Thumb-2, no NEON
# assumed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(cross_triplet arm-linux-gnueabihf)
set(cross_emulator qemu-arm)
set(NV12TOI420_DEBIAN_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/CrossToolchain.cmake)
