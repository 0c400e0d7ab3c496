# Prints why each skipped test of a ctest run was skipped, after the run (ctest itself names
# them only): run by ctest as CTEST_CUSTOM_POST_TEST (CTestCustom.cmake of the build tree).
#   cmake -DLOG=<build>/Testing/Temporary/LastTest.log -P print_skips.cmake
# A GoogleTest case's reason is the message after its "Skipped" line; another test's is its
# output line that begins with "skipped".
# ctest runs this before it puts the run's log in place: the log being written is LOG.tmp.
if(EXISTS "${LOG}.tmp")
  set(LOG "${LOG}.tmp")
elseif(NOT EXISTS "${LOG}")
  return()
endif()
file(STRINGS "${LOG}" lines)
set(reasons "")
set(reason "")
set(after_skip FALSE)
foreach(line IN LISTS lines)
  if(after_skip)
    set(reason "${line}")
    set(after_skip FALSE)
  elseif(line MATCHES ": Skipped$")
    set(after_skip TRUE)
  elseif(line MATCHES "^\\[  SKIPPED \\] ([^ ]+) \\(")
    list(APPEND reasons "${CMAKE_MATCH_1}: ${reason}")
    set(reason "")
  elseif(line MATCHES "^[0-9]+/[0-9]+ Test: (.+)$")
    set(test "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^skipped: (.+)$")
    list(APPEND reasons "${test}: ${CMAKE_MATCH_1}")
  endif()
endforeach()
if(reasons)
  list(JOIN reasons "\n\t" shown)
  message("Why the skipped tests were skipped:\n\t${shown}")
endif()
