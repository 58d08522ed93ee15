# On by default in continuous integration (CI set in the environment).
if("$ENV{CI}")
  set(werror_by_default ON)
else()
  set(werror_by_default OFF)
endif()
option(NV12TOI420_WERROR "Treat compiler warnings as errors" ${werror_by_default})

function(nv12toi420_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive-)
    if(NV12TOI420_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
    return()
  endif()
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic
    -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Wcast-qual -Wcast-align
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough -Wundef
    -Wnon-virtual-dtor -Woverloaded-virtual -Wmissing-declarations)
  if(NV12TOI420_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
