# Builds for 64-bit Arm Linux on musl, with Debian's own clang-16,
# libc++-16-dev, musl-dev:arm64 (multiarch), lld and the kernel's arm64
# headers (linux-libc-dev-arm64-cross); a static program, run under
# qemu-user (cmake/MuslToolchain.cmake):
#   cmake --workflow --preset musl-aarch64   (in build/musl-aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(musl_triplet aarch64-linux-musl)
set(musl_clang_arch aarch64)
set(musl_kernel_asm /usr/aarch64-linux-gnu/include/asm)
set(musl_emulator qemu-aarch64)
set(NV12TOI420_DEBIAN_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/MuslToolchain.cmake)
