# Cross-builds for big-endian 64-bit IBM Z Linux with Debian's
# g++-s390x-linux-gnu; its tests run under qemu-user (Debian package qemu-user):
#   cmake --workflow --preset s390x   (in build/s390x)
# The one big-endian target: it proves the chroma split does not depend on
# the byte order. Debian's default architecture level is kept.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(cross_triplet s390x-linux-gnu)
set(cross_emulator qemu-s390x)
set(NV12TOI420_DEBIAN_ARCHITECTURE s390x)
include(${CMAKE_CURRENT_LIST_DIR}/CrossToolchain.cmake)
