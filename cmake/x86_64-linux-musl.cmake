# Builds for x86-64 Linux on musl (as Alpine's), with Debian's own clang-16,
# libc++-16-dev, musl-dev and lld: a static program, which the host runs
# itself and its host-built harness drives (cmake/MuslToolchain.cmake):
#   cmake --workflow --preset musl-x86_64   (in build/musl-x86_64)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(musl_triplet x86_64-linux-musl)
set(musl_clang_arch x86_64)
set(musl_kernel_asm /usr/include/x86_64-linux-gnu/asm)
include(${CMAKE_CURRENT_LIST_DIR}/MuslToolchain.cmake)
