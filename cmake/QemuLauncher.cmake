# A Linux cross build runs its tests, its demo and the end-to-end cases under
# qemu-user through one wrapper, which loads the program's libraries (the C
# library, and the C++ runtime the tests need) from the target's own tree,
# /usr/<triplet>, where Debian's cross compilers keep them.
set(qemu_launcher ${CMAKE_BINARY_DIR}/qemu-run)
file(WRITE ${qemu_launcher} "#!/bin/sh
exec '${CMAKE_CROSSCOMPILING_EMULATOR}' -L '${CMAKE_FIND_ROOT_PATH}' \"$@\"
")
file(CHMOD ${qemu_launcher} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${qemu_launcher})
