# The part every cross toolchain file here shares: Debian's cross compilers
# for ${cross_triplet} (named with ${cross_compiler_suffix}, if any), the
# target's libraries under /usr/${cross_triplet}, and ${cross_emulator} to run
# what is built (the demo, the tests) where it is installed; none where the
# host runs the target's programs itself (i686 on x86-64). qemu-user is
# pointed at the target's libraries there (-L), so that it runs a
# dynamically linked program with the target's own loader and C library as
# well as a static one.
set(CMAKE_C_COMPILER ${cross_triplet}-gcc${cross_compiler_suffix})
set(CMAKE_CXX_COMPILER ${cross_triplet}-g++${cross_compiler_suffix})

set(CMAKE_FIND_ROOT_PATH /usr/${cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(DEFINED cross_emulator)
  find_program(cross_emulator_program ${cross_emulator})
endif()
if(cross_emulator_program AND cross_emulator MATCHES "^qemu-")
  set(CMAKE_CROSSCOMPILING_EMULATOR ${cross_emulator_program} -L /usr/${cross_triplet})
elseif(cross_emulator_program)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${cross_emulator_program})
endif()
