# Cross-builds for 64-bit little-endian POWER Linux with Debian's
# g++-powerpc64le-linux-gnu; its tests run under qemu-user (Debian package
# qemu-user):
#   cmake --workflow --preset ppc64el   (in build/ppc64el)
# Debian's default architecture level (POWER8) is kept.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(cross_triplet powerpc64le-linux-gnu)
set(cross_emulator qemu-ppc64le)
set(NV12TOI420_DEBIAN_ARCHITECTURE ppc64el)
include(${CMAKE_CURRENT_LIST_DIR}/CrossToolchain.cmake)
