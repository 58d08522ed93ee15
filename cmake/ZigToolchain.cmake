# The part the Zig toolchain files share (arm64-apple-macos.cmake,
# x86_64-apple-macos.cmake, aarch64-w64-mingw32.cmake): Zig 0.11.0's
# `zig c++`, Clang 16 with the target's C library headers and a libc++ it
# builds for the target, for ${zig_target}. No Debian package has macOS's
# headers or 64-bit Arm MinGW's import libraries; the archiver and the
# resource compiler are Debian's LLVM (llvm). These builds are checked
# here, never shipped (docs/platforms.md).
#
# Zig is the one named by NV12TOI420_ZIG (a -D or the environment), else
# the one .ci/install-zig puts in the user's cache, else `zig` in PATH;
# only 0.11.0 is taken. Without it, outside CI, the build is configured for
# the host and makes nothing: its one test skips, saying what is missing
# (NV12TOI420_TOOLCHAIN_MISSING, read by CMakeLists.txt). Under CI, the
# configure fails.
set(zig_version 0.11.0)
if(NOT DEFINED NV12TOI420_ZIG)
  set(NV12TOI420_ZIG "$ENV{NV12TOI420_ZIG}")
endif()
if(NOT NV12TOI420_ZIG)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(zig_cache "$ENV{XDG_CACHE_HOME}")
  else()
    set(zig_cache "$ENV{HOME}/.cache")
  endif()
  find_program(zig_found zig PATHS "${zig_cache}/nv12toi420/zig-${zig_version}" NO_DEFAULT_PATH NO_CACHE)
  if(NOT zig_found)
    find_program(zig_found zig NO_CACHE)
  endif()
  set(NV12TOI420_ZIG "${zig_found}")
endif()
set(zig_missing "")
if(NOT NV12TOI420_ZIG OR NOT EXISTS "${NV12TOI420_ZIG}")
  set(zig_missing "Zig ${zig_version} is not installed: .ci/install-zig puts it in ~/.cache/nv12toi420, or -DNV12TOI420_ZIG=PATH names one")
else()
  execute_process(COMMAND ${NV12TOI420_ZIG} version OUTPUT_VARIABLE zig_found_version
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT zig_found_version STREQUAL zig_version)
    set(zig_missing "${NV12TOI420_ZIG} is Zig ${zig_found_version}, not ${zig_version}: .ci/install-zig installs that one")
  endif()
endif()
find_program(zig_llvm_ar NAMES llvm-ar llvm-ar-14 NO_CACHE)
find_program(zig_llvm_ranlib NAMES llvm-ranlib llvm-ranlib-14 NO_CACHE)
if(NOT zig_missing AND NOT (zig_llvm_ar AND zig_llvm_ranlib))
  set(zig_missing "llvm-ar and llvm-ranlib are not installed (Debian: apt-get install llvm)")
endif()

if(zig_missing)
  if(DEFINED ENV{CI})
    message(FATAL_ERROR "${zig_missing}")
  endif()
  set(NV12TOI420_TOOLCHAIN_MISSING "${zig_missing}: ${zig_target} is not built")
  return()
endif()

set(CMAKE_SYSTEM_NAME ${zig_system})
set(CMAKE_SYSTEM_PROCESSOR ${zig_processor})
# zig-run drops the one option of CMake's that Zig refuses.
set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-run ${NV12TOI420_ZIG} cc -target ${zig_target})
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-run ${NV12TOI420_ZIG} c++ -target ${zig_target})
set(CMAKE_AR ${zig_llvm_ar})
set(CMAKE_RANLIB ${zig_llvm_ranlib})
if(zig_system STREQUAL "Darwin")
  find_program(CMAKE_INSTALL_NAME_TOOL NAMES llvm-install-name-tool llvm-install-name-tool-14)
endif()
# Nothing of the host's is the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
