# nv12toi420::options: what every target here is built with, in this order:
# the warnings, the hardening, the start-up link, the toolchain's target
# flags, and last the caller's own CXXFLAGS and LDFLAGS again. CMake puts a
# target's options after the caller's flags; repeating the caller's after
# ours lets theirs win, as a distribution expects (its -O2 over a build
# type's -O3, its -fno-stack-protector over our -fstack-protector-strong).

# Optimised unless the caller says otherwise: by a build type, or by flags of
# their own, which then decide alone, as a distribution's do.
string(STRIP "${CMAKE_CXX_FLAGS}" caller_compile_flags)
string(STRIP "${CMAKE_EXE_LINKER_FLAGS}" caller_link_flags)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES AND caller_compile_flags STREQUAL "")
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Warnings.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Hardening.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/StartUp.cmake)

# Each as one group, which CMake neither splits from its arguments
# (-include FILE) nor thins out where it repeats one of ours.
add_library(nv12toi420_caller_flags INTERFACE)
if(NOT caller_compile_flags STREQUAL "")
  target_compile_options(nv12toi420_caller_flags INTERFACE "SHELL:${caller_compile_flags}")
endif()
if(NOT caller_link_flags STREQUAL "")
  target_link_options(nv12toi420_caller_flags INTERFACE "SHELL:${caller_link_flags}")
endif()

# What a toolchain file asks of every target for its platform (the
# instruction set it assumes), before the caller's flags.
add_library(nv12toi420_target_flags INTERFACE)
target_compile_options(nv12toi420_target_flags INTERFACE ${NV12TOI420_TARGET_FLAGS})

add_library(nv12toi420_options INTERFACE)
add_library(nv12toi420::options ALIAS nv12toi420_options)
target_link_libraries(nv12toi420_options INTERFACE
  nv12toi420::warnings nv12toi420::hardening nv12toi420::start_up nv12toi420_target_flags
  nv12toi420_caller_flags)
