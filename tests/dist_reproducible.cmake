# cmake -DSOURCE=DIR -DNAME=nv12toi420-<version> -DSCRATCH=DIR -P dist_reproducible.cmake
#
# The source tarball (cmake/MakeDist.cmake), made twice in two directories:
# the same bytes both times, its .sha256 the tarball's, and
# cmake/archived_commit_time in it holding the commit's time, by which the
# unpacked tree dates its packages. Then made again from a copy of the
# repository under each setting of a release manager's own that would
# change it (the developer's repository and configuration are never
# touched): the same bytes under each, or, for the repository's own
# attributes file, no tarball and a message saying why.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${SCRATCH})

# Makes the tarball of the repository in `repository` into SCRATCH/<run>,
# with the environment's further NAME=VALUE words; `status` and `output`
# for the caller.
function(make_dist run repository)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${ARGN}
                          ${CMAKE_COMMAND} -DSOURCE=${repository} -DNAME=${NAME} -DOUTPUT_DIR=${SCRATCH}/${run}
                          -P ${SOURCE}/cmake/MakeDist.cmake
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(status "${status}" PARENT_SCOPE)
  set(output "${output}" PARENT_SCOPE)
endfunction()

foreach(run first second)
  make_dist(${run} ${SOURCE})
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dist failed:\n${output}")
  endif()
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
set(source_git ${GIT} -c safe.directory=${SOURCE} -C ${SOURCE})
execute_process(COMMAND ${source_git} log -1 --format=%ct
                OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(ARCHIVE_EXTRACT INPUT ${first} DESTINATION ${SCRATCH}/unpacked PATTERNS ${NAME}/cmake/archived_commit_time)
file(STRINGS ${SCRATCH}/unpacked/${NAME}/cmake/archived_commit_time archived REGEX "^[0-9]+$")
if(NOT archived STREQUAL commit_time)
  message(FATAL_ERROR "${first}: cmake/archived_commit_time holds \"${archived}\", not the commit's time ${commit_time}")
endif()

# The same commit in a repository of the test's own, for the settings below
# (no template: one could bring an info/attributes).
execute_process(COMMAND ${source_git} rev-parse HEAD
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(copy ${SCRATCH}/repository)
execute_process(COMMAND ${GIT} -c init.defaultBranch=dist init -q --template= ${copy} COMMAND_ERROR_IS_FATAL ANY)
# The fetch's own reader of SOURCE is another git, which takes no -c of this
# one's, and checks the owner of the repository's git directory: both named
# there, for a checkout someone else owns (as when the tests run as nobody).
execute_process(COMMAND ${source_git} rev-parse --absolute-git-dir
                OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${GIT} -C ${copy} fetch -q
                        "--upload-pack=git -c 'safe.directory=${SOURCE}' -c 'safe.directory=${git_dir}' upload-pack"
                        ${SOURCE} ${commit}
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${GIT} -C ${copy} checkout -q --detach ${commit} COMMAND_ERROR_IS_FATAL ANY)

# A user's attributes file (core.attributesFile, in the global
# configuration) that would make every line end CR LF, or leave out files.
set(user ${SCRATCH}/user)
file(WRITE ${user}/crlf "* text eol=crlf\n")
file(WRITE ${user}/crlf.gitconfig "[core]\n\tattributesFile = ${user}/crlf\n")
file(WRITE ${user}/export-ignore "*.md export-ignore\n")
file(WRITE ${user}/export-ignore.gitconfig "[core]\n\tattributesFile = ${user}/export-ignore\n")
set(settings "user's attributes: every line CR LF" crlf GIT_CONFIG_GLOBAL=${user}/crlf.gitconfig
             "user's attributes: *.md export-ignore" export-ignore GIT_CONFIG_GLOBAL=${user}/export-ignore.gitconfig
             "GZIP=--rsyncable in the environment" rsyncable GZIP=--rsyncable)
while(settings)
  list(POP_FRONT settings what run variable)
  make_dist(${run} ${copy} ${variable})
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dist failed under ${what}:\n${output}")
  endif()
  file(SHA256 ${SCRATCH}/${run}/${NAME}.tar.gz sha256)
  if(NOT sha256 STREQUAL first_sha256)
    message(FATAL_ERROR "Under ${what}, dist made other bytes than ${first}: ${SCRATCH}/${run}/${NAME}.tar.gz")
  endif()
endwhile()

# The repository's own info/attributes cannot be overridden: dist refuses it.
file(WRITE ${copy}/.git/info/attributes "*.md export-ignore\n")
make_dist(info-attributes ${copy})
string(REGEX REPLACE "[ \n]+" " " output "${output}")  # CMake wraps a message's lines
if(status EQUAL 0 OR NOT output MATCHES "info/attributes sets attributes for this repository alone")
  message(FATAL_ERROR "With .git/info/attributes set, dist did not refuse it (status ${status}):\n${output}")
endif()
if(EXISTS ${SCRATCH}/info-attributes/${NAME}.tar.gz)
  message(FATAL_ERROR "With .git/info/attributes set, dist refused it but left ${NAME}.tar.gz")
endif()
message(STATUS "${NAME}.tar.gz: the same bytes twice, and under a user's attributes and GZIP; "
               "SHA-256 ${first_sha256}, dated ${commit_time}; .git/info/attributes refused")
