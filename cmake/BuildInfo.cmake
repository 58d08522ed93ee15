# build-info.json in the build tree: what scripts outside CMake (the tests'
# checks, CI) need to know of this build, written once here so that none of
# them reads CMake's own files.
#   frame                  the geometry, width and height (cmake/Geometry.cmake
#                          reads it from frame/layout.h), and every size and
#                          offset in it, by layout.h's names, as Geometry.cmake
#                          derives them: the scripts take them from here
#   system, processor      CMAKE_SYSTEM_NAME and CMAKE_SYSTEM_PROCESSOR
#   emulator               the command that runs this build's programs here
#                          (qemu-user with -L, the Wine wrapper), or none
#   compiler_id, library_architecture   as CMake found the C++ compiler
#   debian_architecture    the package's architecture (Linux)
#   nm, objdump, readelf   the binutils found for the target
#   baseline               where the preset names a processor at the
#                          architecture's baseline: the qemu-user command
#                          before -cpu, that model, and the documents' others
#   program, unit_tests, objects   the built files the checks look at (the
#                          unit tests list the forms of the chroma split:
#                          deinterleave_test --list-forms)
#   link_options           what the project itself gives the tool's link:
#                          its hardening, and the tool's own
#   package_generators     what CPack makes

# The processors the preset names (models only); the command is derived: the
# build's own qemu-user where it runs under one, else the host's qemu-user
# for the target's processor.
set(NV12TOI420_BASELINE_CPU "" CACHE STRING "qemu-user -cpu model at the architecture's baseline")
set(NV12TOI420_ALSO_ON_CPUS "" CACHE STRING "qemu-user models the documents say the package runs on")
set(NV12TOI420_NOT_ON_CPUS "" CACHE STRING "qemu-user models the documents say the package does not start on")
set(baseline_emulator "")
if(NV12TOI420_BASELINE_CPU)
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 emulator_program)
  get_filename_component(emulator_name "${emulator_program}" NAME)
  if(emulator_name MATCHES "^qemu-")
    set(baseline_emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  else()
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^i.86$")
      set(qemu_name qemu-i386)
    else()
      set(qemu_name qemu-${CMAKE_SYSTEM_PROCESSOR})
    endif()
    find_program(NV12TOI420_BASELINE_QEMU ${qemu_name})
    mark_as_advanced(NV12TOI420_BASELINE_QEMU)
    set(baseline_emulator ${NV12TOI420_BASELINE_QEMU})
    if(NOT NV12TOI420_BASELINE_QEMU)
      set(baseline_emulator ${qemu_name})
    endif()
  endif()
endif()

function(nv12toi420_json_list out)
  set(items "")
  foreach(item IN LISTS ARGN)
    string(REPLACE "\\" "\\\\" item "${item}")
    string(REPLACE "\"" "\\\"" item "${item}")
    list(APPEND items "\"${item}\"")
  endforeach()
  list(JOIN items ", " joined)
  set(${out} "[${joined}]" PARENT_SCOPE)
endfunction()

nv12toi420_json_list(info_emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
nv12toi420_json_list(info_baseline_emulator ${baseline_emulator})
nv12toi420_json_list(info_also_on ${NV12TOI420_ALSO_ON_CPUS})
nv12toi420_json_list(info_not_on ${NV12TOI420_NOT_ON_CPUS})
nv12toi420_json_list(info_generators ${NV12TOI420_PACKAGE_GENERATORS})
set(link_options "$<TARGET_PROPERTY:nv12toi420_hardening,INTERFACE_LINK_OPTIONS>;$<TARGET_PROPERTY:nv12toi420,LINK_OPTIONS>")
set(info_unit_tests "null")
if(TARGET deinterleave_test)
  set(info_unit_tests "\"$<TARGET_FILE:deinterleave_test>\"")
endif()
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/build-info.json CONTENT "{
  \"system\": \"${CMAKE_SYSTEM_NAME}\",
  \"frame\": {\"width\": ${NV12TOI420_FRAME_WIDTH}, \"height\": ${NV12TOI420_FRAME_HEIGHT},
            \"luma_size\": ${NV12TOI420_LUMA_BYTES}, \"chroma_block_size\": ${NV12TOI420_CHROMA_BLOCK_BYTES},
            \"chroma_plane_size\": ${NV12TOI420_CHROMA_PLANE_BYTES}, \"frame_size\": ${NV12TOI420_FRAME_BYTES},
            \"first_chroma_plane_offset\": ${NV12TOI420_LUMA_BYTES},
            \"second_chroma_plane_offset\": ${NV12TOI420_SECOND_PLANE_OFFSET}},
  \"processor\": \"${CMAKE_SYSTEM_PROCESSOR}\",
  \"emulator\": ${info_emulator},
  \"compiler_id\": \"${CMAKE_CXX_COMPILER_ID}\",
  \"library_architecture\": \"${CMAKE_CXX_LIBRARY_ARCHITECTURE}\",
  \"debian_architecture\": \"${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}\",
  \"nm\": \"${CMAKE_NM}\",
  \"objdump\": \"${CMAKE_OBJDUMP}\",
  \"readelf\": \"${CMAKE_READELF}\",
  \"baseline\": {\"emulator\": ${info_baseline_emulator}, \"cpu\": \"${NV12TOI420_BASELINE_CPU}\",
               \"also_on\": ${info_also_on}, \"not_on\": ${info_not_on}},
  \"program\": \"$<TARGET_FILE:nv12toi420>\",
  \"unit_tests\": ${info_unit_tests},
  \"link_options\": [\"$<JOIN:$<REMOVE_DUPLICATES:${link_options}>,\", \">\"],
  \"package_generators\": ${info_generators},
  \"objects\": [\"$<JOIN:$<TARGET_OBJECTS:frame>;$<TARGET_OBJECTS:nv12toi420_app>;$<TARGET_OBJECTS:nv12toi420>,\", \">\"]
}
")
