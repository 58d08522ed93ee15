# cmake -DBUILD_DIR=... -P plain_install.cmake
#
# What a plain `cmake --install` puts in place, staged with DESTDIR under
# /usr: the tool, its manual, the README and the licence, and none of
# Debian's files, which belong to the package alone.
cmake_minimum_required(VERSION 3.25)
set(staged ${BUILD_DIR}/plain-install)
file(REMOVE_RECURSE ${staged})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${staged} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
                OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} failed")
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${staged} ${staged}/*)
list(SORT installed)
file(REMOVE_RECURSE ${staged})
set(expected usr/bin/nv12toi420 usr/share/doc/nv12toi420/LICENSE usr/share/doc/nv12toi420/README.md
             usr/share/man/man1/nv12toi420.1.gz)
if(NOT installed STREQUAL expected)
  list(JOIN installed "\n  " listed)
  message(FATAL_ERROR "cmake --install put in place:\n  ${listed}\nnot just the tool, its manual, the README and the licence")
endif()
message(STATUS "cmake --install puts these files in place, and no others: ${installed}")
