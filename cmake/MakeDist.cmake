# cmake -DSOURCE=DIR -DNAME=nv12toi420-<version> -DOUTPUT_DIR=DIR -P MakeDist.cmake
# (the dist target: cmake --build build --target dist)
#
# The source tarball of the checkout's commit (HEAD), made by `git archive`:
# NAME.tar.gz, every file under NAME/, cmake/archived_commit_time holding the
# commit's time (export-subst, in .gitattributes), and beside it
# NAME.tar.gz.sha256, as sha256sum writes and checks it. Only what the commit
# holds goes in, never a change beside it.
#
# One commit gives the same bytes every time, with the same git and gzip,
# whoever makes it: git dates every entry by the commit and names no owner;
# what would bring the release manager's own settings in is fixed here (the
# modes' umask, line ends, attributes from outside the tree, gzip's options
# from the environment), and a repository's own attributes file stops it;
# and gzip -n leaves out its input's name and time.
cmake_minimum_required(VERSION 3.25)
foreach(variable SOURCE NAME OUTPUT_DIR)
  if(NOT ${variable})
    message(FATAL_ERROR "MakeDist.cmake: -D${variable}= is missing")
  endif()
endforeach()
find_program(GIT git)
find_program(GZIP gzip)
if(NOT GIT OR NOT GZIP)
  message(FATAL_ERROR "The source tarball needs git and gzip (Debian: apt-get install git gzip)")
endif()

# The source's own repository, never one the caller's environment names; the
# attributes of the commit's own .gitattributes alone, never the machine's
# (GIT_ATTR_NOSYSTEM) or the user's (core.attributesFile, below); gzip's
# options from this command alone.
unset(ENV{GIT_DIR})
unset(ENV{GIT_WORK_TREE})
unset(ENV{GIT_ATTR_SOURCE})
set(ENV{GIT_ATTR_NOSYSTEM} 1)
unset(ENV{GZIP})
file(REAL_PATH "${SOURCE}" source_dir)
set(git ${GIT} -c "safe.directory=${source_dir}" -C "${source_dir}")
execute_process(COMMAND ${git} rev-parse --show-toplevel OUTPUT_VARIABLE top_level
                RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(status EQUAL 0)
  file(REAL_PATH "${top_level}" top_level)
endif()
if(NOT status EQUAL 0 OR NOT top_level STREQUAL source_dir)
  message(FATAL_ERROR "${source_dir} is not a git checkout of its own: the source tarball is made from a commit")
endif()
execute_process(COMMAND ${git} rev-parse HEAD OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${git} status --porcelain --untracked-files=no OUTPUT_VARIABLE changes
                COMMAND_ERROR_IS_FATAL ANY)
if(NOT changes STREQUAL "")
  message(WARNING "${source_dir} has changes not committed: the tarball holds commit ${commit} without them")
endif()

# A repository's info/attributes can only be set aside, not overridden: it
# outranks the commit's .gitattributes (export-ignore, eol), so any line in
# it but a comment could change what the tarball holds.
execute_process(COMMAND ${git} rev-parse --path-format=absolute --git-path info/attributes
                OUTPUT_VARIABLE info_attributes OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(EXISTS "${info_attributes}")
  file(STRINGS "${info_attributes}" set_attributes REGEX "^[ \t]*[^ \t#]")
  if(set_attributes)
    message(FATAL_ERROR "${info_attributes} sets attributes for this repository alone, which would change "
                        "what the source tarball holds: move it aside (or empty it) to make the tarball")
  endif()
endif()

set(tarball ${OUTPUT_DIR}/${NAME}.tar.gz)
set(partial ${tarball}.partial)
file(MAKE_DIRECTORY ${OUTPUT_DIR})
execute_process(COMMAND ${git} -c tar.umask=0022 -c core.autocrlf=false -c core.eol=lf
                        -c core.attributesFile=/dev/null archive --format=tar --prefix=${NAME}/ ${commit}
                COMMAND ${GZIP} -n -9
                OUTPUT_FILE ${partial} RESULTS_VARIABLE statuses)
if(NOT statuses STREQUAL "0;0")
  file(REMOVE ${partial})
  message(FATAL_ERROR "git archive | gzip failed (${statuses})")
endif()
file(RENAME ${partial} ${tarball})
file(SHA256 ${tarball} sha256)
file(WRITE ${tarball}.sha256 "${sha256}  ${NAME}.tar.gz\n")
message(STATUS "${tarball}: commit ${commit}, SHA-256 ${sha256}")
