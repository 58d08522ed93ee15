# A whole run takes under two milliseconds, so start-up counts. Linked
# statically, with unused library sections dropped, the tool skips the dynamic
# loader and starts without the iostreams and locale set-up that the rest of
# the C++ library would bring in: faster, and a smaller resident set. The
# benchmark floors are linked the same way, so that they start alike.
option(NV12TOI420_STATIC "Link nv12toi420 statically (not with sanitizers)" ON)

function(nv12toi420_link_for_start_up target)
  if(MSVC OR APPLE)
    return()
  endif()
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
  if(NV12TOI420_STATIC)
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()
