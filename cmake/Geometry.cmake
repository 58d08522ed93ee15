# The frame's geometry for what CMake writes: the project's description, the
# manual, the Windows README, the package's descriptions and changelog.
# frame/layout.h is the one place the two dimensions are written; every
# figure here is derived from them as that header derives it. Included before
# project(), whose description states it.
#   NV12TOI420_FRAME_WIDTH, NV12TOI420_FRAME_HEIGHT   the two dimensions
#   NV12TOI420_LUMA_BYTES            the luma plane, and the first chroma plane's offset
#   NV12TOI420_CHROMA_BLOCK_BYTES    the input's interleaved chroma pairs
#   NV12TOI420_CHROMA_PLANE_BYTES    each output chroma plane
#   NV12TOI420_SECOND_PLANE_OFFSET   where the second chroma plane starts
#   NV12TOI420_FRAME_BYTES           a whole frame
# and each byte count again with thousands separators, as <name>_GROUPED.
set(layout_header ${CMAKE_CURRENT_LIST_DIR}/../frame/include/frame/layout.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${layout_header})
foreach(dimension width height)
  file(STRINGS ${layout_header} line REGEX "^inline constexpr std::int32_t frame_${dimension} = [1-9][0-9]*;$")
  list(LENGTH line lines)
  if(NOT lines EQUAL 1)
    message(FATAL_ERROR "frame/layout.h must define its frame_${dimension} on one line of its own, as "
                        "`inline constexpr std::int32_t frame_${dimension} = <samples>;`")
  endif()
  string(REGEX MATCH " = ([0-9]+)" value "${line}")
  string(TOUPPER ${dimension} name)
  set(NV12TOI420_FRAME_${name} ${CMAKE_MATCH_1})
endforeach()

math(EXPR NV12TOI420_LUMA_BYTES "${NV12TOI420_FRAME_WIDTH} * ${NV12TOI420_FRAME_HEIGHT}")
math(EXPR NV12TOI420_CHROMA_BLOCK_BYTES "(${NV12TOI420_FRAME_WIDTH} / 2 * 2) * (${NV12TOI420_FRAME_HEIGHT} / 2)")
math(EXPR NV12TOI420_CHROMA_PLANE_BYTES "${NV12TOI420_CHROMA_BLOCK_BYTES} / 2")
math(EXPR NV12TOI420_SECOND_PLANE_OFFSET "${NV12TOI420_LUMA_BYTES} + ${NV12TOI420_LUMA_BYTES} / 4")
math(EXPR NV12TOI420_FRAME_BYTES "${NV12TOI420_LUMA_BYTES} + ${NV12TOI420_CHROMA_BLOCK_BYTES}")

foreach(figure LUMA_BYTES CHROMA_BLOCK_BYTES CHROMA_PLANE_BYTES SECOND_PLANE_OFFSET FRAME_BYTES)
  set(digits ${NV12TOI420_${figure}})
  set(grouped "")
  string(LENGTH "${digits}" length)
  while(length GREATER 3)
    math(EXPR length "${length} - 3")
    string(SUBSTRING "${digits}" ${length} 3 group)
    string(SUBSTRING "${digits}" 0 ${length} digits)
    set(grouped ",${group}${grouped}")
  endwhile()
  set(NV12TOI420_${figure}_GROUPED "${digits}${grouped}")
endforeach()
