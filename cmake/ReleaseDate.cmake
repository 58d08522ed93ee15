# From NV12TOI420_RELEASE_DATE (YYYY-MM-DD), the forms of it the build
# writes, all at noon UTC that day:
#   NV12TOI420_RELEASE_EPOCH          seconds since 1970, the packages' time
#                                     stamps where no commit dates them
#   NV12TOI420_RELEASE_DATE_RFC2822   as a Debian changelog writes it
if(NOT NV12TOI420_RELEASE_DATE MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
  message(FATAL_ERROR "NV12TOI420_RELEASE_DATE is \"${NV12TOI420_RELEASE_DATE}\", not YYYY-MM-DD")
endif()
# Days since 1970-01-01 by the Gregorian calendar, the year taken to start
# in March so that a leap day is its last day. "1" before a two-digit field
# keeps a leading zero from meaning anything.
set(year ${CMAKE_MATCH_1})
math(EXPR month "1${CMAKE_MATCH_2} - 100")
math(EXPR day "1${CMAKE_MATCH_3} - 100")
if(month LESS_EQUAL 2)
  math(EXPR year "${year} - 1")
  math(EXPR month "${month} + 9")
else()
  math(EXPR month "${month} - 3")
endif()
math(EXPR days "${year} * 365 + ${year} / 4 - ${year} / 100 + ${year} / 400 + (153 * ${month} + 2) / 5 + ${day} - 1 - 719468")
math(EXPR NV12TOI420_RELEASE_EPOCH "${days} * 86400 + 43200")

# string(TIMESTAMP) writes SOURCE_DATE_EPOCH when it is set: the way back to
# a date, which also catches one that does not exist (2026-02-30).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(callers_epoch "$ENV{SOURCE_DATE_EPOCH}")
endif()
set(ENV{SOURCE_DATE_EPOCH} ${NV12TOI420_RELEASE_EPOCH})
string(TIMESTAMP date_again "%Y-%m-%d" UTC)
string(TIMESTAMP NV12TOI420_RELEASE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(DEFINED callers_epoch)
  set(ENV{SOURCE_DATE_EPOCH} "${callers_epoch}")
else()
  unset(ENV{SOURCE_DATE_EPOCH})
endif()
if(NOT date_again STREQUAL NV12TOI420_RELEASE_DATE)
  message(FATAL_ERROR "NV12TOI420_RELEASE_DATE ${NV12TOI420_RELEASE_DATE} is no day of the calendar")
endif()
unset(year)
unset(month)
unset(day)
unset(days)
unset(date_again)
unset(callers_epoch)
