# cmake -DSOURCE=... -DSCRATCH=DIR -DCLANG=clang++ -P macos_configure.cmake
#
# The project configured for macOS on arm64 (tests/arm64-apple-macos.cmake:
# Clang with libc++; configure only, as there is no Apple SDK or linker
# here): the configure succeeds with warnings as errors, takes neither
# -fstack-clash-protection (which Clang takes for the target, then ignores
# with a warning on every compile) nor any -z option (ELF's, which Apple's
# linker rejects), and packages as an archive, not a .deb.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${SCRATCH})
# The caller's flags are for the host, and would reach this configure too.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=CXXFLAGS --unset=LDFLAGS --unset=CPPFLAGS
                        ${CMAKE_COMMAND} -S ${SOURCE} -B ${SCRATCH}
                        --toolchain ${SOURCE}/tests/arm64-apple-macos.cmake -DCMAKE_CXX_COMPILER=${CLANG}
                        -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DBUILD_TESTING=OFF
                        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the configure for macOS failed (${status}):\n${out}")
endif()

set(faults "")
file(READ ${SCRATCH}/compile_commands.json compiles)
file(READ ${SCRATCH}/build-info.json info)
string(JSON link GET "${info}" link_options)
string(JSON generators GET "${info}" package_generators)
if(NOT compiles MATCHES "--target=arm64-apple-macos")
  list(APPEND faults "compiles for another target than arm64-apple-macos")
endif()
if(NOT compiles MATCHES "-fstack-protector-strong")
  list(APPEND faults "takes no -fstack-protector-strong: the flag checks fail for another reason")
endif()
if(compiles MATCHES "-fstack-clash-protection")
  list(APPEND faults "compiles with -fstack-clash-protection, which Clang ignores for the target")
endif()
if(link MATCHES "(^|[\" ,:])-z([\" ,]|$)")
  list(APPEND faults "links with a -z option: ${link}")
endif()
if(NOT generators MATCHES "^\\[ *\"TGZ\" *\\]$")
  list(APPEND faults "packages with ${generators}")
endif()
if(faults)
  list(JOIN faults "\n  " listed)
  message(FATAL_ERROR "configured for macOS on arm64:\n  ${listed}")
endif()
message(STATUS "configured for macOS on arm64: no -fstack-clash-protection, no -z option, a .tar.gz package")
