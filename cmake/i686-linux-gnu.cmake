# Cross-builds for 32-bit x86 Linux with Debian's g++-i686-linux-gnu; an
# x86-64 host runs the result itself, with Debian's i386 C and C++ libraries
# (libc6:i386 libstdc++6:i386):
#   cmake --workflow --preset i686   (in build/i686)
# Debian's i386 baseline is kept, as that compiler is configured
# (--with-arch-32=i686 --with-tune=generic): a Pentium Pro, no MMX, SSE or
# SSE2. The chroma split's SSE2 form is taken only where the processor
# reports SSE2.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(cross_triplet i686-linux-gnu)
set(NV12TOI420_DEBIAN_ARCHITECTURE i386)
include(${CMAKE_CURRENT_LIST_DIR}/CrossToolchain.cmake)
