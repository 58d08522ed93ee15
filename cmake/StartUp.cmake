# A whole run takes under two milliseconds, so start-up counts. Linked
# statically, with unused library sections dropped, the tool skips the dynamic
# loader and starts without the iostreams and locale set-up that the rest of
# the C++ library would bring in: faster, and a smaller resident set. The
# benchmark floors are linked the same way, so that they start alike.
option(NV12TOI420_STATIC "Link nv12toi420 statically (not with sanitizers)" ON)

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
  if(NV12TOI420_HAVE_STATIC_PIE)
    set(nv12toi420_pie ON)
  else()
    set(nv12toi420_pie OFF)
  endif()
else()
  set(nv12toi420_pie ON)
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ${nv12toi420_pie})

function(nv12toi420_link_for_start_up target)
  if(MSVC OR APPLE)
    return()
  endif()
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
  if(WIN32)
    if(NV12TOI420_STATIC)
      target_link_options(${target} PRIVATE -static)
    endif()
  elseif(NOT NV12TOI420_STATIC)
    target_link_options(${target} PRIVATE -pie)
  elseif(NV12TOI420_HAVE_STATIC_PIE)
    target_link_options(${target} PRIVATE -static-pie)
  else()
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()
