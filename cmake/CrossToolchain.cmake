# Debian's cross compilers for one target, as the preset names it in cache
# variables (the presets inheriting `debian-cross` in CMakePresets.json):
#   NV12TOI420_CROSS_TRIPLET         the compilers' prefix, and the target's
#                                    libraries under /usr/<triplet>
#   NV12TOI420_CROSS_EMULATOR        what runs the target's programs here
#                                    (qemu-aarch64, wine); none where the host
#                                    runs them itself (i686 on x86-64)
#   CMAKE_SYSTEM_PROCESSOR           as the target's `uname -m` says it
#   NV12TOI420_DEBIAN_ARCHITECTURE   the package's, as dpkg names it (Linux)
# CMAKE_SYSTEM_NAME is Linux unless the preset names another. The Windows
# toolchain files set these as variables, then include this file.
#
# Each target's architecture level is Debian's default for it, as its
# compiler is configured (docs/platforms.md names each). The emulator is run
# where it is installed; qemu-user is pointed at the target's libraries
# (-L), so that it runs a dynamically linked program with the target's own
# loader and C library as well as a static one.
if(NOT CMAKE_SYSTEM_NAME)
  set(CMAKE_SYSTEM_NAME Linux)
endif()
if(NOT NV12TOI420_CROSS_TRIPLET)
  message(FATAL_ERROR "CrossToolchain.cmake needs NV12TOI420_CROSS_TRIPLET (such as aarch64-linux-gnu): "
                      "configure with a cross preset, or -DNV12TOI420_CROSS_TRIPLET=...")
endif()
# A try_compile reads this file again, with none of the cache but these.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NV12TOI420_CROSS_TRIPLET NV12TOI420_CROSS_COMPILER_SUFFIX)

set(CMAKE_C_COMPILER ${NV12TOI420_CROSS_TRIPLET}-gcc${NV12TOI420_CROSS_COMPILER_SUFFIX})
set(CMAKE_CXX_COMPILER ${NV12TOI420_CROSS_TRIPLET}-g++${NV12TOI420_CROSS_COMPILER_SUFFIX})

set(CMAKE_FIND_ROOT_PATH /usr/${NV12TOI420_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NV12TOI420_CROSS_EMULATOR)
  find_program(cross_emulator_program ${NV12TOI420_CROSS_EMULATOR})
endif()
if(cross_emulator_program AND NV12TOI420_CROSS_EMULATOR MATCHES "^qemu-")
  set(CMAKE_CROSSCOMPILING_EMULATOR ${cross_emulator_program} -L /usr/${NV12TOI420_CROSS_TRIPLET})
elseif(cross_emulator_program)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${cross_emulator_program})
endif()
