# cmake -DRUN_TEST=... -DCTEST=... -DSCRATCH=DIR -P under_make_and_ninja.cmake
#
# The signal rows as `make test` and `ninja test` run them: each runner
# starts ctest, and ctest run_test, as their test targets do. Both start
# their children through glibc's posix_spawn, which leaves glibc's own
# signals 32 and 33 ignored (dh runs make, so its builds meet the same); the
# harness must start the program as each row means all the same. Each
# runner's ctest also reports what its tests inherit, so that the log shows
# the runner did leave them ignored. A runner that is not installed is left
# out, saying so; with neither, the test is skipped.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${SCRATCH})
set(rows "Run.*HeldSignal*:Run.LeavesAnIgnoredSIGHUPIgnored")
set(tried "")
foreach(runner IN ITEMS make ninja)
  unset(program)
  find_program(program NAMES ${runner} NO_CACHE)
  if(NOT program)
    message(STATUS "${runner} is not installed: left out")
    continue()
  endif()
  set(dir ${SCRATCH}/${runner})
  file(MAKE_DIRECTORY ${dir}/tests)
  file(WRITE ${dir}/tests/CTestTestfile.cmake
       "add_test(inherited grep SigIgn /proc/self/status)\n"
       "add_test(signal_rows [==[${RUN_TEST}]==] [==[--gtest_filter=${rows}]==])\n")
  set(run_ctest "\"${CTEST}\" --test-dir \"${dir}/tests\" --output-on-failure -V")
  if(runner STREQUAL "make")
    file(WRITE ${dir}/Makefile "test:\n\t${run_ctest}\n")
    set(command ${program} -C ${dir} test)
  else()
    file(WRITE ${dir}/build.ninja "rule ctest\n  command = ${run_ctest}\n  pool = console\nbuild test: ctest\n")
    set(command ${program} -C ${dir} test)
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT out MATCHES "SigIgn:[ \t]*([0-9a-f]+)")
    message(FATAL_ERROR "${runner} test: its ctest's tests do not say what they inherit:\n${out}")
  endif()
  # Signal n is bit n - 1 of the 64-bit mask; the low 36 bits hold 32 and 33.
  set(ignored ${CMAKE_MATCH_1})
  string(LENGTH ${ignored} digits)
  math(EXPR from "${digits} - 9")
  string(SUBSTRING ${ignored} ${from} 9 low)
  math(EXPR reserved "(0x${low} >> 31) & 3")
  if(reserved EQUAL 3)
    set(left "left signals 32 and 33 ignored")
  else()
    set(left "left signals 32 and 33 not both ignored (SigIgn ${ignored})")
  endif()
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${runner} test, which ${left}, failed the signal rows:\n${out}")
  endif()
  string(REGEX MATCH "\\[  PASSED  \\] [0-9]+ tests?" passed "${out}")
  message(STATUS "${runner} test ${left}; the signal rows passed: ${passed}")
  list(APPEND tried ${runner})
endforeach()
if(NOT tried)
  message(STATUS "no runner to try: neither make nor ninja is installed")
endif()
