# Cross-builds for macOS 11 and later on x86-64 (Intel Macs) with Zig
# (cmake/ZigToolchain.cmake): compiled and linked here, never run:
#   cmake --workflow --preset macos-x86_64   (in build/macos-x86_64)
set(zig_system Darwin)
set(zig_processor x86_64)
set(zig_target x86_64-macos.11.0)
include(${CMAKE_CURRENT_LIST_DIR}/ZigToolchain.cmake)
