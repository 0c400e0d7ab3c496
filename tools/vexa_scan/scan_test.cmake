# vexa-scan on the simulated scanner, run as its users run it: a scan with a raw recording, the
# replay of that recording (which must convert to the very same CSV), a flat wall whose summary
# gives its distance, and the failures that must end with a message and their exit status.
# The scan's CSV has the same digest in every build (native, Windows under Wine): the simulated
# scanner and the library compute the same bits everywhere. A change of the scanner, the lookup
# file or the conversion that moves a printed digit changes it: the new digest is printed.
#   cmake -DSCAN=<vexa-scan> -DEMULATOR=<runner or empty> -DWORK=<scratch dir> -DLOOKUP=<file> -P scan_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
separate_arguments(runner NATIVE_COMMAND "${EMULATOR}")

function(scan expect_rc)
  execute_process(COMMAND ${runner} "${SCAN}" ${ARGN} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expect_rc)
    message(FATAL_ERROR "vexa-scan ${ARGN}: exit ${rc}, expected ${expect_rc}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

scan(0 --virtual-clock --samples 20000 --lookup "${LOOKUP}" --raw scan.raw --out scan)
foreach(f scan.csv scan.ply scan.svg scan.raw)
  if(NOT EXISTS "${WORK}/${f}")
    message(FATAL_ERROR "no ${f} written")
  endif()
endforeach()
file(SIZE "${WORK}/scan.raw" raw_size)
if(NOT raw_size EQUAL 320064)  # 64-byte header and 20000 records of 16 bytes
  message(FATAL_ERROR "raw recording of ${raw_size} bytes")
endif()
file(STRINGS "${WORK}/scan.ply" vertex_line REGEX "^element vertex" LIMIT_COUNT 1)
string(REGEX MATCH "[0-9]+" vertices "${vertex_line}")
if(vertices LESS 15000 OR vertices GREATER 20000)
  message(FATAL_ERROR "PLY with ${vertices} points of 20000 samples")
endif()
file(STRINGS "${WORK}/scan.csv" csv_lines)
list(LENGTH csv_lines csv_count)
if(NOT csv_count EQUAL 20001)
  message(FATAL_ERROR "CSV with ${csv_count} lines")
endif()

set(expected_digest c9e81ac272d296c03c2477cab3bfe3391b3a15be48169183ff27add376f72e73)
file(SHA256 "${WORK}/scan.csv" scanned)
if(NOT scanned STREQUAL expected_digest)
  message(FATAL_ERROR "scan.csv has the digest ${scanned}, not ${expected_digest}: the build computes other "
                      "bits, or the scanner or the conversion changed")
endif()

scan(0 --replay scan.raw --lookup "${LOOKUP}" --out replay --format csv)
file(SHA256 "${WORK}/replay.csv" replayed)
if(NOT scanned STREQUAL replayed)
  message(FATAL_ERROR "the replay converts differently from the scan")
endif()

scan(0 --virtual-clock --scene wall:2000 --motor1 0 --motor2 0 --samples 1000 --period 1000 --lookup "${LOOKUP}"
     --format none)
if(NOT out MATCHES "valid +1000 \\(100.0 %\\)" OR NOT out MATCHES "mean (1999\\.[789]|2000\\.[0-3]) mm")
  message(FATAL_ERROR "the wall 2000 mm ahead is not where the summary puts it:\n${out}")
endif()

scan(2 --motor1 300)
if(NOT err MATCHES "--motor1")
  message(FATAL_ERROR "no message naming --motor1: ${err}")
endif()
scan(1 --virtual-clock --lookup missing.lut)
if(NOT err MATCHES "lookup file")
  message(FATAL_ERROR "no message naming the lookup file: ${err}")
endif()
scan(1 --virtual-clock --lookup "${LOOKUP}" --period 3)
if(NOT err MATCHES "sample period")
  message(FATAL_ERROR "no message naming the sample period: ${err}")
endif()
scan(1 --replay scan.csv --lookup "${LOOKUP}")
if(NOT err MATCHES "no vexa-scan raw recording")
  message(FATAL_ERROR "no message about the recording: ${err}")
endif()
