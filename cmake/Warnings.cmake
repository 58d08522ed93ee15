# nv12toi420::warnings: the warnings every target is compiled with. They stay
# warnings here; a build that wants them as errors says so with
# CMAKE_COMPILE_WARNING_AS_ERROR, as every preset in CMakePresets.json does.
add_library(nv12toi420_warnings INTERFACE)
add_library(nv12toi420::warnings ALIAS nv12toi420_warnings)
if(MSVC)
  target_compile_options(nv12toi420_warnings INTERFACE /W4 /permissive-)
else()
  target_compile_options(nv12toi420_warnings INTERFACE
    -Wall -Wextra -Wpedantic
    -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Wcast-qual -Wcast-align
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough -Wundef
    -Wnon-virtual-dtor -Woverloaded-virtual -Wmissing-declarations)
endif()
