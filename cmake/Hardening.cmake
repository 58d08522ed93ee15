# nv12toi420_harden(<target>): what Debian, Ubuntu and Fedora build every
# package with, on every build of what ships (and of the benchmark floors,
# so that they stay comparable):
#   position-independent code (everything is compiled so: see StartUp.cmake),
#   stack protector (strong), stack-clash protection, control-flow protection
#   on x86, _FORTIFY_SOURCE=2 where optimising (glibc needs it),
#   read-only relocations bound at start (RELRO, BIND_NOW), no executable stack.
# Windows programs keep address-space randomisation (64-bit: high-entropy)
# and DEP, which the MinGW linker is told explicitly.
include(CheckCXXCompilerFlag)

set(nv12toi420_hardening_flags)
if(NOT WIN32 AND NOT MSVC)
  set(candidates -fstack-protector-strong -fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86|x86)$")
    list(APPEND candidates -fcf-protection)
  endif()
  foreach(flag IN LISTS candidates)
    string(MAKE_C_IDENTIFIER "NV12TOI420_HAVE${flag}" have)
    check_cxx_compiler_flag(${flag} ${have})
    if(${have})
      list(APPEND nv12toi420_hardening_flags ${flag})
    endif()
  endforeach()
endif()

function(nv12toi420_harden target)
  if(MSVC)
    return()
  endif()
  if(WIN32)
    target_link_options(${target} PRIVATE -Wl,--dynamicbase -Wl,--nxcompat)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      target_link_options(${target} PRIVATE -Wl,--high-entropy-va)
    endif()
    return()
  endif()
  target_compile_options(${target} PRIVATE ${nv12toi420_hardening_flags})
  target_compile_definitions(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  target_link_options(${target} PRIVATE LINKER:-z,relro,-z,now LINKER:-z,noexecstack)
endfunction()
