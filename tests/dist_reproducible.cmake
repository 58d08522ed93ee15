# cmake -DSOURCE=DIR -DNAME=nv12toi420-<version> -DSCRATCH=DIR -P dist_reproducible.cmake
#
# The source tarball (cmake/MakeDist.cmake), made twice in two directories:
# the same bytes both times, its .sha256 the tarball's, and
# cmake/archived_commit_time in it holding the commit's time, by which the
# unpacked tree dates its packages.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${SCRATCH})
foreach(run first second)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${SOURCE} -DNAME=${NAME} -DOUTPUT_DIR=${SCRATCH}/${run}
                          -P ${SOURCE}/cmake/MakeDist.cmake
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set(first ${SCRATCH}/first/${NAME}.tar.gz)
set(second ${SCRATCH}/second/${NAME}.tar.gz)
file(SHA256 ${first} first_sha256)
file(SHA256 ${second} second_sha256)
if(NOT first_sha256 STREQUAL second_sha256)
  message(FATAL_ERROR "${first} and ${second} differ")
endif()
file(READ ${first}.sha256 listed)
if(NOT listed STREQUAL "${first_sha256}  ${NAME}.tar.gz\n")
  message(FATAL_ERROR "${first}.sha256 says \"${listed}\", not its SHA-256 ${first_sha256}")
endif()

find_program(GIT git REQUIRED)
execute_process(COMMAND ${GIT} -c safe.directory=${SOURCE} -C ${SOURCE} log -1 --format=%ct
                OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(ARCHIVE_EXTRACT INPUT ${first} DESTINATION ${SCRATCH}/unpacked PATTERNS ${NAME}/cmake/archived_commit_time)
file(STRINGS ${SCRATCH}/unpacked/${NAME}/cmake/archived_commit_time archived REGEX "^[0-9]+$")
if(NOT archived STREQUAL commit_time)
  message(FATAL_ERROR "${first}: cmake/archived_commit_time holds \"${archived}\", not the commit's time ${commit_time}")
endif()
message(STATUS "${NAME}.tar.gz: the same bytes twice, SHA-256 ${first_sha256}, dated ${commit_time}")
