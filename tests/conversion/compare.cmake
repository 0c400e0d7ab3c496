# Runs vexa_conversion_dump of several builds on the same seed and checks that their outputs
# are the same bytes:
#   cmake -DWORK_DIR=<dir> -DPROGRAMS=<native program>;<x86 .exe>;<x64 .exe> [-DEMULATOR=wine]
#         [-DSEED=<n>] -P compare.cmake
# .exe programs run through EMULATOR (Wine, in a 64-bit prefix for the x64 one); each writes
# its lookup file and output into WORK_DIR. The first program's output is the one compared with.
cmake_minimum_required(VERSION 3.25)
if(NOT WORK_DIR OR NOT PROGRAMS)
  message(FATAL_ERROR "compare.cmake: WORK_DIR and PROGRAMS are needed")
endif()
if(NOT SEED)
  set(SEED 12345)
endif()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

set(first "")
set(n 0)
foreach(program IN LISTS PROGRAMS)
  math(EXPR n "${n} + 1")
  set(runner "")
  if(program MATCHES "\\.exe$" AND EMULATOR)
    set(runner ${EMULATOR})
  endif()
  # Relative names, so that Windows programs take them as they are.
  execute_process(COMMAND ${runner} ${program} lookup-${n}.lut output-${n}.bin ${SEED}
    WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "compare.cmake: ${program} failed (${rc})")
  endif()
  file(SIZE ${WORK_DIR}/output-${n}.bin size)
  file(SHA256 ${WORK_DIR}/lookup-${n}.lut lookup_hash)
  file(SHA256 ${WORK_DIR}/output-${n}.bin hash)
  message(STATUS "${program}: ${size} bytes, SHA-256 ${hash}")
  if(first STREQUAL "")
    set(first ${program})
    set(first_lookup_hash ${lookup_hash})
    set(first_hash ${hash})
  elseif(NOT lookup_hash STREQUAL first_lookup_hash)
    message(FATAL_ERROR "compare.cmake: the lookup file written by ${program} differs from that of ${first}")
  elseif(NOT hash STREQUAL first_hash)
    message(FATAL_ERROR "compare.cmake: the conversion of ${program} differs from that of ${first}")
  endif()
endforeach()
message(STATUS "the conversion gives the same bytes in all ${n} builds")
