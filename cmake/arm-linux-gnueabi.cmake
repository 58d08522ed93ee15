# Cross-builds for 32-bit Arm Linux without a hardware floating-point ABI
# (armel: older and smaller Arm boards, many NAS boxes) with Debian's
# g++-arm-linux-gnueabi; its tests run under qemu-user (Debian package
# qemu-user):
#   cmake --workflow --preset armel   (in build/armel)
# Debian's armel baseline is kept: Armv5TE, soft-float calling convention, no
# NEON.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(cross_triplet arm-linux-gnueabi)
set(cross_emulator qemu-arm)
# The same processor name as armhf's; only the ABI tells the two apart.
set(NV12TOI420_DEBIAN_ARCHITECTURE armel)
include(${CMAKE_CURRENT_LIST_DIR}/CrossToolchain.cmake)
