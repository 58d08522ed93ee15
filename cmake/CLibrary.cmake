# Which C library the target's programs link: NV12TOI420_C_LIBRARY is glibc
# where the headers say so (__GLIBC__), musl on any other Linux (musl names
# itself in no macro, by design), and empty elsewhere (macOS, the BSDs,
# Windows: the system's own). What a package is and how its program must
# link follow from it (cmake/Packaging.cmake, tests/CMakeLists.txt).
include(CheckCXXSourceCompiles)
block()
  # The headers alone decide: nothing needs to link.
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  check_cxx_source_compiles("#include <cstdio>
#if !defined(__GLIBC__)
#error not glibc
#endif
int main() { return 0; }" NV12TOI420_GLIBC)
endblock()
if(NV12TOI420_GLIBC)
  set(NV12TOI420_C_LIBRARY glibc)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(NV12TOI420_C_LIBRARY musl)
else()
  set(NV12TOI420_C_LIBRARY "")
endif()
