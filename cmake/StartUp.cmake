# nv12toi420::start_up: how every program is linked. A whole run takes under
# two milliseconds, so start-up counts. Linked statically, with unused
# library sections dropped, the tool skips the dynamic loader and starts
# without the iostreams and locale set-up that the rest of the C++ library
# would bring in: faster, and a smaller resident set. The benchmark floors
# and tools are linked the same way, so that they start alike, and so are the
# tests that run under an emulator, which then needs no copy of the target's
# libraries.
option(NV12TOI420_STATIC "Link the programs statically (not with sanitizers)" ON)

# Position-independent, so that the system can load the program anywhere
# (address-space randomisation): as a static PIE where the target's C library
# has the start file for one (rcrt1.o: glibc on x86-64, i386 and arm64 here),
# otherwise statically at a fixed address (Debian 12's glibc for s390x and
# armhf lacks it), keeping the package free of library dependencies and the
# emulator free of the target's libraries. A dynamic build is always a PIE.
if(NV12TOI420_STATIC AND NOT WIN32 AND NOT APPLE AND NOT MSVC)
  include(CheckLinkerFlag)
  set(CMAKE_REQUIRED_FLAGS -fPIE)
  check_linker_flag(CXX -static-pie NV12TOI420_HAVE_STATIC_PIE)
  unset(CMAKE_REQUIRED_FLAGS)
  set(CMAKE_POSITION_INDEPENDENT_CODE ${NV12TOI420_HAVE_STATIC_PIE})
else()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()

add_library(nv12toi420_start_up INTERFACE)
add_library(nv12toi420::start_up ALIAS nv12toi420_start_up)
# A program that needs a library only shipped shared (Debian's Google
# Benchmark) sets the target property NV12TOI420_LINK_DYNAMIC.
set(dynamic $<BOOL:$<TARGET_PROPERTY:NV12TOI420_LINK_DYNAMIC>>)
if(NOT MSVC AND NOT APPLE)  # their linkers start programs as they are
  target_link_options(nv12toi420_start_up INTERFACE -Wl,--gc-sections)
  if(NV12TOI420_STATIC AND NV12TOI420_HAVE_STATIC_PIE)
    target_link_options(nv12toi420_start_up INTERFACE $<IF:${dynamic},-pie,-static-pie>)
  elseif(NV12TOI420_STATIC)
    target_link_options(nv12toi420_start_up INTERFACE $<$<NOT:${dynamic}>:-static>)
  elseif(NOT WIN32)
    target_link_options(nv12toi420_start_up INTERFACE -pie)
  endif()
endif()
