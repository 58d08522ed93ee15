# Cross-builds for 64-bit RISC-V Linux with Debian's g++-riscv64-linux-gnu;
# its tests run under qemu-user (Debian package qemu-user):
#   cmake --workflow --preset riscv64   (in build/riscv64)
# Debian's default architecture level (RV64GC) is kept.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(cross_triplet riscv64-linux-gnu)
set(cross_emulator qemu-riscv64)
set(NV12TOI420_DEBIAN_ARCHITECTURE riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/CrossToolchain.cmake)
