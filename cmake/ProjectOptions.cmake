# nv12toi420::options: what every target here is built with, in this order:
# the warnings, the hardening, the start-up link, and last the caller's own
# CXXFLAGS and LDFLAGS again. CMake puts a target's options after the
# caller's flags; repeating the caller's after ours lets theirs win, as a
# distribution expects (its -O2 over a build type's -O3, its
# -fno-stack-protector over our -fstack-protector-strong).
include(${CMAKE_CURRENT_LIST_DIR}/Warnings.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Hardening.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/StartUp.cmake)

add_library(nv12toi420_caller_flags INTERFACE)
separate_arguments(caller_compile_flags NATIVE_COMMAND "${CMAKE_CXX_FLAGS}")
separate_arguments(caller_link_flags NATIVE_COMMAND "${CMAKE_EXE_LINKER_FLAGS}")
target_compile_options(nv12toi420_caller_flags INTERFACE ${caller_compile_flags})
target_link_options(nv12toi420_caller_flags INTERFACE ${caller_link_flags})

add_library(nv12toi420_options INTERFACE)
add_library(nv12toi420::options ALIAS nv12toi420_options)
target_link_libraries(nv12toi420_options INTERFACE
  nv12toi420::warnings nv12toi420::hardening nv12toi420::start_up nv12toi420_caller_flags)
