# cmake -DREADELF=... -DPROGRAM=... [-DNM=...] -P links_as_shipped.cmake
#
# The Linux program as distributions ship it: a position-independent
# executable that needs the C library alone (libc.so.6, and the dynamic
# loader where the target keeps the stack guard in it), bound at start with
# read-only relocations, and with no executable stack. Under any caller's
# flags: -fexceptions (Fedora's, Arch's) and the C++ library's assertions
# (-D_GLIBCXX_ASSERTIONS) included, which would otherwise bring libstdc++.so.6.
# With NM, and a program not stripped, also that it carries no unwinder of
# its own (_Unwind_* from the static libgcc, which only unwinding pulls in).
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${READELF} -W --dynamic --program-headers --file-header ${PROGRAM}
                OUTPUT_VARIABLE elf RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${READELF} cannot read ${PROGRAM}")
endif()

set(faults "")
string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]*\\]" needed_lines "${elf}")
set(needed "")
foreach(line IN LISTS needed_lines)
  string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" library "${line}")
  list(APPEND needed ${library})
  if(NOT library STREQUAL "libc.so.6" AND NOT library MATCHES "^ld[-.0-9a-z_]*\\.so(\\.[0-9]+)?$")
    list(APPEND faults "needs ${library}, which is not the C library")
  endif()
endforeach()
if(NOT "libc.so.6" IN_LIST needed)
  list(APPEND faults "does not link the C library dynamically (NEEDED: ${needed})")
endif()
if(NOT elf MATCHES "Type:[ ]+DYN" OR NOT elf MATCHES "\\(FLAGS_1\\)[^\n]*PIE")
  list(APPEND faults "is not a position-independent executable")
endif()
if(NOT elf MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW")
  list(APPEND faults "is not bound at start (BIND_NOW)")
endif()
if(NOT elf MATCHES "GNU_RELRO")
  list(APPEND faults "has no read-only relocations (RELRO)")
endif()
if(NOT elf MATCHES "GNU_STACK[^\n]* RW ")
  list(APPEND faults "may have an executable stack")
endif()

if(NM)
  execute_process(COMMAND ${NM} ${PROGRAM} OUTPUT_VARIABLE symbols ERROR_VARIABLE nm_errors RESULT_VARIABLE failed)
  if(failed AND NOT nm_errors MATCHES "no symbols")
    message(FATAL_ERROR "${NM} cannot read ${PROGRAM}: ${nm_errors}")
  endif()
  string(REGEX MATCHALL "[ \t]_Unwind_[A-Za-z_]+" unwinder "${symbols}")
  if(symbols STREQUAL "")
    set(unwinder_checked "")
  else()
    set(unwinder_checked ", no unwinder of its own")
  endif()
  if(unwinder)
    list(LENGTH unwinder count)
    list(GET unwinder 0 first)
    string(STRIP "${first}" first)
    list(APPEND faults "carries an unwinder: ${count} _Unwind_ symbols, ${first} the first")
  endif()
endif()

if(faults)
  list(JOIN faults "\n  " listed)
  message(FATAL_ERROR "${PROGRAM}:\n  ${listed}")
endif()
message(STATUS "${PROGRAM}: a PIE needing ${needed}, BIND_NOW, RELRO, no executable stack${unwinder_checked}")
