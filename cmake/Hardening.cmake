# nv12toi420::hardening: what Debian, Ubuntu and Fedora build every package
# with, on every target (the tests and the benchmarks run the code as it
# ships):
#   position-independent code (see StartUp.cmake), stack protector (strong),
#   stack-clash protection, control-flow protection on x86,
#   _FORTIFY_SOURCE=2 in optimised builds, unless the caller's flags choose a
#   level of their own,
#   read-only relocations bound at start (RELRO, BIND_NOW), no executable stack.
# Windows programs keep address-space randomisation (64-bit: high-entropy)
# and DEP, which the MinGW linker is told explicitly. The linker options are
# ELF's: a Mach-O linker (ld64) rejects -z.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

add_library(nv12toi420_hardening INTERFACE)
add_library(nv12toi420::hardening ALIAS nv12toi420_hardening)

if(WIN32 AND NOT MSVC)
  target_link_options(nv12toi420_hardening INTERFACE -Wl,--dynamicbase -Wl,--nxcompat)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    target_link_options(nv12toi420_hardening INTERFACE -Wl,--high-entropy-va)
  endif()
elseif(NOT MSVC)
  set(candidates -fstack-protector-strong -fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86|x86)$")
    list(APPEND candidates -fcf-protection)
  endif()
  # Each flag is tried with warnings as errors: a compiler may take a flag it
  # then ignores for the target, saying so in a warning on every compile
  # (Clang's stack-clash protection for macOS, or for any target without
  # it), which a build with warnings as errors cannot pass. Only where the
  # caller's own flags make even an empty program warn are the flags tried
  # as they are.
  set(CMAKE_REQUIRED_FLAGS -Werror)
  check_cxx_source_compiles("int main() { return 0; }" NV12TOI420_CLEAN_WITH_WERROR)
  if(NOT NV12TOI420_CLEAN_WITH_WERROR)
    unset(CMAKE_REQUIRED_FLAGS)
  endif()
  foreach(flag IN LISTS candidates)
    string(MAKE_C_IDENTIFIER "NV12TOI420_TAKES${flag}" takes)
    check_cxx_compiler_flag(${flag} ${takes})
    if(${takes})
      target_compile_options(nv12toi420_hardening INTERFACE ${flag})
    endif()
  endforeach()
  unset(CMAKE_REQUIRED_FLAGS)
  # glibc checks buffer sizes only when optimising, and warns otherwise. A
  # level in the caller's flags (Fedora's 3, say) is theirs to keep; -U first,
  # because some compilers (Ubuntu's) define a level of their own.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
  if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}" MATCHES "_FORTIFY_SOURCE")
    target_compile_options(nv12toi420_hardening INTERFACE
      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:SHELL:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>")
  endif()
  if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    # Each option a word of its own, as dpkg-buildflags gives them and blhc looks for them.
    target_link_options(nv12toi420_hardening INTERFACE LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
  endif()
endif()
