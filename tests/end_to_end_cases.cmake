# Read by ctest in a build whose program runs under an emulator: registers
# each end-to-end case as a test of its own, as gtest_discover_tests does for
# a native run_test, here with the run_test built for the host and the
# program's emulator, so that ctest counts and reports every case.
# Set before this is included: run_test, run_test_args (--program and the
# --launcher words), and realtime_probe, the command that prints the
# program's SIGRTMIN (its C library's, which decides the held-signal cases).
if(NOT EXISTS "${run_test}")
  # Not built yet: one test that says so, rather than none.
  add_test(end_to_end_cases "${run_test}")
  return()
endif()
# No probe where the program has no such signals (Windows).
if(realtime_probe)
  execute_process(COMMAND ${realtime_probe} OUTPUT_VARIABLE sigrtmin OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT sigrtmin MATCHES "^[0-9]+$")
    add_test(end_to_end_cases ${realtime_probe})
    return()
  endif()
  list(APPEND run_test_args --first-realtime-signal=${sigrtmin})
endif()
execute_process(COMMAND "${run_test}" --gtest_list_tests ${run_test_args} OUTPUT_VARIABLE listing
                RESULT_VARIABLE failed)
if(failed)
  add_test(end_to_end_cases "${run_test}" --gtest_list_tests ${run_test_args})
  return()
endif()
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*" "" line "${line}")
  if(line MATCHES "^([^ ]+\\.)$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)$")
    set(name "${suite}${CMAKE_MATCH_1}")
    add_test("${name}" "${run_test}" "--gtest_filter=${name}" ${run_test_args})
    set_tests_properties("${name}" PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" LABELS end_to_end)
  endif()
endforeach()
