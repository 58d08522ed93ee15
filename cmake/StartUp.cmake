# nv12toi420::start_up: how every program is linked.
#
# On Linux, as distributions ship programs: a dynamic PIE, so that a fix to
# the C library reaches the tool with the library's next update, and the
# system can load it anywhere (address-space randomisation). The tool needs
# the C library alone: it allocates with the C library, throws nothing and
# has no landing pads (app/CMakeLists.txt), and --as-needed drops the C++
# runtime it then never calls. Its start is the dynamic loader mapping one
# library, not the C++ runtime's initialisation.
#
# NV12TOI420_STATIC=ON links statically instead, for one self-contained file
# to copy onto any Linux machine of the architecture: as a static PIE where
# the target's C library has the start file for one (rcrt1.o), otherwise at a
# fixed address. Windows programs are always linked so, as a zip of one .exe
# must run without DLLs beside it.
if(WIN32)
  set(static_by_default ON)
else()
  set(static_by_default OFF)
endif()
option(NV12TOI420_STATIC "Link the programs statically (not with sanitizers)" ${static_by_default})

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
    # -fPIE as well as -pie, as CMake's own PIE link is (CMAKE_CXX_LINK_OPTIONS_PIE):
    # a link that compiles (-flto) makes position-independent code, and blhc
    # reads a link line without it as one whose program is not PIE.
    target_link_options(nv12toi420_start_up INTERFACE -fPIE -pie -Wl,--as-needed)
  endif()
endif()
