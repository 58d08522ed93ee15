# Builds for 32-bit x86 Linux with Clang and Debian's i386 libraries
# (libc6-dev:i386 libstdc++-12-dev:i386 libgcc-12-dev:i386); an x86-64 host
# runs the result directly:
#   cmake --workflow --preset i686   (in build/i686)
# Clang rather than GCC, because Debian's gcc-multilib would remove every
# cross compiler.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(NV12TOI420_DEBIAN_ARCHITECTURE i386)

set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET i686-linux-gnu)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET i686-linux-gnu)

# Debian's i386 baseline, as its gcc is configured (--with-arch-32=i686
# --with-tune=generic): a Pentium Pro, no MMX, SSE or SSE2. Said here rather
# than left to the compiler's default CPU for the triple. The chroma split's
# SSE2 form is taken only where the processor reports SSE2.
set(NV12TOI420_TARGET_FLAGS -march=i686 -mtune=generic)
