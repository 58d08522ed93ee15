# Cross-builds for Windows 10 and 11 on 64-bit Arm with Zig
# (cmake/ZigToolchain.cmake) and its MinGW-w64: compiled and linked here,
# never run (Wine here runs x86 programs only):
#   cmake --workflow --preset windows-arm64   (in build/windows-arm64)
set(zig_system Windows)
set(zig_processor ARM64)
set(zig_target aarch64-windows-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/ZigToolchain.cmake)
# The version information and manifest: Debian's llvm-windres, which
# preprocesses with Clang, reading Zig's MinGW-w64 headers.
if(NOT zig_missing)
  find_program(CMAKE_RC_COMPILER NAMES llvm-windres llvm-windres-14)
  get_filename_component(zig_dir ${NV12TOI420_ZIG} DIRECTORY)
  set(CMAKE_RC_FLAGS_INIT "--target=aarch64-w64-mingw32 -I ${zig_dir}/lib/libc/include/any-windows-any")
endif()
