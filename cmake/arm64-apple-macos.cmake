# Cross-builds for macOS 11 and later on 64-bit Arm (Apple silicon) with Zig
# (cmake/ZigToolchain.cmake): compiled and linked here, never run:
#   cmake --workflow --preset macos-arm64   (in build/macos-arm64)
set(zig_system Darwin)
set(zig_processor arm64)
set(zig_target aarch64-macos.11.0)
include(${CMAKE_CURRENT_LIST_DIR}/ZigToolchain.cmake)
