# macOS on arm64 as Debian's Clang targets it, with libc++, for the
# configure-only check (macos_configure.cmake). There is no Apple SDK or
# linker here: CMake's own checks compile without linking, and nothing is
# built. -DCMAKE_CXX_COMPILER names another Clang.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER clang++)
endif()
set(CMAKE_CXX_COMPILER_TARGET arm64-apple-macos)
set(CMAKE_CXX_FLAGS_INIT -stdlib=libc++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
