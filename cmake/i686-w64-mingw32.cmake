# Cross-builds for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686);
# its tests run under Wine (wine, wine32:i386), through the wrapper that
# cmake/WineLauncher.cmake writes into the build tree:
#   cmake --workflow --preset win32   (in build/win32)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(NV12TOI420_CROSS_TRIPLET i686-w64-mingw32)
# The POSIX thread model: GoogleTest needs std::mutex, which the win32 model lacks.
set(NV12TOI420_CROSS_COMPILER_SUFFIX -posix)
set(NV12TOI420_CROSS_EMULATOR wine)
include(${CMAKE_CURRENT_LIST_DIR}/CrossToolchain.cmake)
set(CMAKE_RC_COMPILER ${NV12TOI420_CROSS_TRIPLET}-windres)

# Every Windows since 8 requires SSE2; with it the chroma split vectorizes.
set(NV12TOI420_TARGET_FLAGS -msse2 -mfpmath=sse)
