# The part both musl toolchain files share: Debian's clang-16 for
# ${musl_triplet}, with musl's headers and static C library (musl-dev, or
# musl-dev:ARCH under multiarch), libc++'s headers (libc++-16-dev), the
# kernel's headers from ${musl_kernel_asm} and lld. Debian's Clang drives a
# link for glibc only, so everything is named here: no system header or
# library is searched, and every program is linked as a static PIE from
# musl's own start files (rcrt1.o, which relocates the program wherever it is
# loaded, crti.o ... crtn.o), its libc.a and compiler-rt's builtins. The tool
# needs no C++ runtime; the tests take libc++'s static libraries, where
# Debian has them for ${musl_clang_arch}. A path may hold spaces (the build
# tree's, NV12TOI420_MUSL_LIBCXX_DIR): each is one word here.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_C_COMPILER_TARGET ${musl_triplet})
set(CMAKE_CXX_COMPILER_TARGET ${musl_triplet})

set(musl_libraries /usr/lib/${musl_triplet})
set(musl_headers /usr/include/${musl_triplet})
set(llvm /usr/lib/llvm-16)
set(clang_resources ${llvm}/lib/clang/16)
# Only the kernel's own headers: the rest of /usr/include is glibc's.
set(kernel_headers ${CMAKE_BINARY_DIR}/musl-kernel-headers)
foreach(dir linux asm-generic)
  if(NOT EXISTS ${kernel_headers}/${dir})
    file(MAKE_DIRECTORY ${kernel_headers})
    file(CREATE_LINK /usr/include/${dir} ${kernel_headers}/${dir} SYMBOLIC)
  endif()
endforeach()
if(NOT EXISTS ${kernel_headers}/asm)
  file(CREATE_LINK ${musl_kernel_asm} ${kernel_headers}/asm SYMBOLIC)
endif()

# libc++'s headers are configured for glibc; _LIBCPP_HAS_MUSL_LIBC tells them
# which C library's ctype and locale they sit on.
set(system_headers -nostdinc -isystem ${clang_resources}/include -isystem ${musl_headers} -idirafter ${kernel_headers})
# The flags variables are command lines, which a shell splits: each word quoted.
list(JOIN system_headers "\" \"" quoted_system_headers)
set(CMAKE_C_FLAGS_INIT "\"${quoted_system_headers}\"")
set(CMAKE_CXX_FLAGS_INIT
    "-nostdinc++ -isystem ${llvm}/include/c++/v1 \"${quoted_system_headers}\" -D_LIBCPP_HAS_MUSL_LIBC")
set(builtins ${clang_resources}/lib/linux/libclang_rt.builtins-${musl_clang_arch}.a)
set(cxx_runtime "")
# The tests need a C++ runtime: libc++'s static libraries for the target,
# from NV12TOI420_MUSL_LIBCXX_DIR. Debian's are the host's (libc++-16-dev,
# for x86-64 here); libc++-16-dev:arm64 cannot be installed beside them, so
# for another processor that directory is one its package was unpacked in
# (dpkg-deb -x), or none, and the tests are not built. Built for glibc, the
# libraries call a few of glibc's functions (musl/glibc_compat.c).
if(musl_clang_arch STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
  set(libcxx_default ${llvm}/lib)
else()
  set(libcxx_default "")
endif()
set(NV12TOI420_MUSL_LIBCXX_DIR "${libcxx_default}" CACHE PATH "libc++.a, libc++abi.a, libunwind.a for ${musl_triplet}")
set(cxx_runtime "")
if(NV12TOI420_MUSL_LIBCXX_DIR AND EXISTS ${NV12TOI420_MUSL_LIBCXX_DIR}/libc++.a)
  set(compat ${CMAKE_BINARY_DIR}/musl-glibc-compat.a)
  if(NOT EXISTS ${compat})
    find_program(musl_archiver NAMES llvm-ar-16 ar REQUIRED)
    execute_process(COMMAND clang-16 --target=${musl_triplet} ${system_headers} -O2 -fPIE
                            -c ${CMAKE_CURRENT_LIST_DIR}/musl/glibc_compat.c
                            -o ${compat}.o COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${musl_archiver} rcs ${compat} ${compat}.o COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(libcxx ${NV12TOI420_MUSL_LIBCXX_DIR})
  set(cxx_runtime "\"${libcxx}/libc++.a\" \"${libcxx}/libc++abi.a\" \"${libcxx}/libunwind.a\" \"${compat}\"")
endif()
# The link as a rule of its own: the start files must come first and last,
# whatever flags a caller gives, and the compile's header flags stay out.
# Every program is a static PIE, as rcrt1.o is for, whatever StartUp.cmake
# asks of one that would be dynamic elsewhere.
foreach(lang C CXX)
  set(CMAKE_${lang}_LINK_EXECUTABLE
      "<CMAKE_${lang}_COMPILER> --target=${musl_triplet} -fuse-ld=lld -static-pie -nostdlib <LINK_FLAGS> \
${musl_libraries}/rcrt1.o ${musl_libraries}/crti.o <OBJECTS> -o <TARGET> <LINK_LIBRARIES> \
${cxx_runtime} ${musl_libraries}/libc.a ${builtins} ${musl_libraries}/crtn.o")
endforeach()
set(NV12TOI420_STATIC ON CACHE BOOL "Link the programs statically (not with sanitizers)")
set(NV12TOI420_HAVE_STATIC_PIE ON CACHE INTERNAL "rcrt1.o starts a static PIE")
set(NV12TOI420_MUSL_CXX_RUNTIME "${cxx_runtime}" CACHE INTERNAL "libc++ for the tests, where there is one")

set(CMAKE_FIND_ROOT_PATH ${musl_libraries})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(DEFINED musl_emulator)
  find_program(musl_emulator_program ${musl_emulator})
  if(musl_emulator_program)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${musl_emulator_program})
  endif()
endif()
