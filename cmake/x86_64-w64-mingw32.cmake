# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64);
# its tests run under Wine (wine64), through the wrapper that
# cmake/WineLauncher.cmake writes into the build tree:
#   cmake --workflow --preset win64   (in build/win64)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(NV12TOI420_CROSS_TRIPLET x86_64-w64-mingw32)
# The POSIX thread model: GoogleTest needs std::mutex, which the win32 model lacks.
set(NV12TOI420_CROSS_COMPILER_SUFFIX -posix)
set(NV12TOI420_CROSS_EMULATOR wine)
include(${CMAKE_CURRENT_LIST_DIR}/CrossToolchain.cmake)
set(CMAKE_RC_COMPILER ${NV12TOI420_CROSS_TRIPLET}-windres)
