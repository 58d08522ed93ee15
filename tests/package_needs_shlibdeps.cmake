# cmake -DCPACK=... -DCONFIG=.../CPackConfig.cmake -DSCRATCH=DIR -P package_needs_shlibdeps.cmake
#
# Without dpkg-shlibdeps (dpkg-dev), making the .deb fails and names
# dpkg-dev, rather than making a package that depends on nothing. CPack is
# kept from finding it, as CPackDeb's own search is, by a root for programs
# that holds none.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
                        ${CPACK} --config ${CONFIG} -G DEB -B ${SCRATCH}
                        -D CMAKE_FIND_ROOT_PATH=${SCRATCH}/no-programs -D CMAKE_FIND_ROOT_PATH_MODE_PROGRAM=ONLY
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(GLOB made ${SCRATCH}/*.deb)
if(status EQUAL 0 OR made)
  message(FATAL_ERROR "made a package without dpkg-shlibdeps (status ${status}):\n${out}")
endif()
if(NOT out MATCHES "install dpkg-dev")
  message(FATAL_ERROR "failed without naming dpkg-dev:\n${out}")
endif()
message(STATUS "without dpkg-shlibdeps, no package, and the message names dpkg-dev")
