# vexa-scan on the simulated scanner, run as its users run it: a scan with a raw recording, the
# replay of that recording (which must convert to the very same CSV), a flat wall whose summary
# gives its distance, scans that convert to nothing but 0 mm, outputs that replace earlier ones,
# and the failures that must end with a message and their exit status and leave earlier files
# as they were. (tools/tests/cli_test.cmake holds the table of bad command lines.)
# The scan's CSV has the same digest in every build (native, Windows under Wine): the simulated
# scanner and the library compute the same bits everywhere. A change of the scanner, the lookup
# file or the conversion that moves a printed digit changes it: the new digest is printed.
#   cmake -DSCAN=<vexa-scan> -DEMULATOR=<runner or empty> -DWORK=<scratch dir> -DLOOKUP=<file> -P scan_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
separate_arguments(runner NATIVE_COMMAND "${EMULATOR}")
# The simulated card on its virtual clock (the simulator's own setting): pauses and sampling
# take no real time.
set(ENV{VEXA_SIM_VIRTUAL_CLOCK} 1)

function(scan expect_rc)
  execute_process(COMMAND ${runner} "${SCAN}" ${ARGN} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expect_rc)
    message(FATAL_ERROR "vexa-scan ${ARGN}: exit ${rc}, expected ${expect_rc}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

scan(0 --samples 20000 --lookup "${LOOKUP}" --raw scan.raw --out scan)
foreach(f scan.csv scan.ply scan.svg scan.raw)
  if(NOT EXISTS "${WORK}/${f}")
    message(FATAL_ERROR "no ${f} written")
  endif()
endforeach()
file(SIZE "${WORK}/scan.raw" raw_size)
if(NOT raw_size EQUAL 320064)  # 64-byte header and 20000 records of 16 bytes
  message(FATAL_ERROR "raw recording of ${raw_size} bytes")
endif()
# The recording's bytes are those vexa-scan wrote before its layout had a page and a module of
# its own: recordings made then are the ones the replay below reads back.
file(SHA256 "${WORK}/scan.raw" raw_digest)
if(NOT raw_digest STREQUAL 758906932c1f77360f2feca838fde8e2aeb6f00a6743a4e3a6b65c39d7986aa0)
  message(FATAL_ERROR "scan.raw has the digest ${raw_digest}: the recording's layout or the scanner changed")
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

set(expected_digest 071f0eb1d753f561e6c4687f3edc3d75cff80d41a09fc2d066e7526a23434db1)
file(SHA256 "${WORK}/scan.csv" scanned)
if(NOT scanned STREQUAL expected_digest)
  message(FATAL_ERROR "scan.csv has the digest ${scanned}, not ${expected_digest}: the build computes other "
                      "bits, or the scanner or the conversion changed")
endif()
# The columns before time_s as they were before it came: files and scripts rely on them.
file(READ "${WORK}/scan.csv" csv_text)
string(REGEX REPLACE ",[^,\n]*,[^,\n]*,[^,\n]*,[^,\n]*\n" "\n" first_columns "${csv_text}")
string(SHA256 first_digest "${first_columns}")
if(NOT first_digest STREQUAL 79f28c7641de466f5f6b0cb6dfd43e083d7d3fe34b87721b037b32c230aa2255)
  message(FATAL_ERROR "the CSV's columns up to invalid changed (digest ${first_digest})")
endif()

file(STRINGS "${WORK}/scan.csv" csv_header LIMIT_COUNT 1)
if(NOT csv_header STREQUAL
   "index,angle1_rad,angle2_rad,range_mm,temperature_c,signal,row_selector,status,invalid,time_s,x_mm,y_mm,z_mm")
  message(FATAL_ERROR "CSV header without its units: ${csv_header}")
endif()
file(STRINGS "${WORK}/scan.ply" ply_comment REGEX "^comment" LIMIT_COUNT 1)
if(NOT ply_comment MATCHES "in metres")
  message(FATAL_ERROR "PLY comment without its unit: ${ply_comment}")
endif()
if(NOT out MATCHES "cal value   800 \\(measured\\)" OR NOT out MATCHES "temperature min 24.0 C"
   OR NOT err MATCHES "calibrating the fine counter ... cal value 800"
   OR NOT err MATCHES "loading the lookup file [^\n]* ... 63 bins")
  message(FATAL_ERROR "no set-up lines, or no cal value and temperature in the summary:\n${out}\n${err}")
endif()
string(REGEX MATCHALL "acquired 20000/20000" final_lines "${err}")
list(LENGTH final_lines final_count)
if(NOT final_count EQUAL 1 OR NOT err MATCHES "s left")
  message(FATAL_ERROR "the final progress line ${final_count} times, or no time left shown:\n${err}")
endif()

# The replay: byte for byte the scan's CSV; the options it cannot use named; a trailing partial
# record reported. Its JSON summary on stdout, the summary's text then on stderr.
scan(0 --replay scan.raw --lookup "${LOOKUP}" --out replay --format csv --samples 5 --com 2 --raw x.raw)
file(SHA256 "${WORK}/replay.csv" replayed)
if(NOT scanned STREQUAL replayed)
  message(FATAL_ERROR "the replay converts differently from the scan")
endif()
if(NOT err MATCHES "replay: ignoring --samples, --com, --raw" OR EXISTS "${WORK}/x.raw")
  message(FATAL_ERROR "the replay does not say which options it ignores:\n${err}")
endif()
file(COPY_FILE "${WORK}/scan.raw" "${WORK}/cut.raw")
file(APPEND "${WORK}/cut.raw" "partial")  # 7 bytes of a record that never ended
scan(0 --replay cut.raw --lookup "${LOOKUP}" --out cut --format csv --summary-json -)
file(SHA256 "${WORK}/cut.csv" cut_digest)
if(NOT cut_digest STREQUAL scanned OR NOT err MATCHES "partial record \\(7 of 16 bytes, at byte 320064\\), left out"
   OR NOT out MATCHES "^{.*\"mode\": \"replay\".*\"samples\": 20000,.*\"cal_value_source\": \"recorded\".*}\n$"
   OR NOT err MATCHES "summary:")
  message(FATAL_ERROR "the trailing partial record is not reported, or the JSON summary is not alone on stdout:\n${out}\n${err}")
endif()

# A result replaces an earlier one, and says so; with --no-overwrite the run stops before the
# set-up. A run that fails in the set-up, or acquires nothing, leaves the earlier files alone.
# The simulated scene through the simulator's environment: a flat wall 2 m ahead.
set(ENV{VEXA_SIM_SCENE} wall:2000)
scan(0 --motor1 0 --motor2 0 --samples 100 --lookup "${LOOKUP}" --out scan --format csv,svg
     --summary-json summary.json)
unset(ENV{VEXA_SIM_SCENE})
if(NOT out MATCHES "wrote scan.csv \\(replaced the earlier file\\)" OR NOT out MATCHES "wrote summary.json\n")
  message(FATAL_ERROR "no word of the replaced files:\n${out}")
endif()
file(READ "${WORK}/summary.json" json)
if(NOT json MATCHES "\"samples\": 100," OR NOT json MATCHES "\"exit_status\": 0,"
   OR NOT json MATCHES "\"range_mm\": {\"min\": [0-9.]+, \"mean\": (1999\\.[789]|2000\\.[0-3])"
   OR NOT json MATCHES "\"path\": \"scan.csv\", \"replaced\": true")
  message(FATAL_ERROR "the JSON summary lacks the summary's figures:\n${json}")
endif()
file(SHA256 "${WORK}/scan.csv" wall_digest)
scan(1 --samples 100 --lookup "${LOOKUP}" --out scan --no-overwrite)
if(NOT err MATCHES "'scan.csv' exists and --no-overwrite" OR err MATCHES "opening the card")
  message(FATAL_ERROR "--no-overwrite did not stop the run before the set-up:\n${err}")
endif()
scan(1 --lookup "${LOOKUP}" --period 3 --out scan)
file(SHA256 "${WORK}/scan.csv" after_digest)
if(NOT after_digest STREQUAL wall_digest)
  message(FATAL_ERROR "a failed set-up changed the earlier scan.csv")
endif()
file(GLOB parts "${WORK}/*.part")
if(parts)
  message(FATAL_ERROR "temporary files left: ${parts}")
endif()

# A scan that converts every valid sample to 0 mm (here with a cal value of 0, forced outside
# what a calibration accepts): a warning, and exit status 1, in the JSON summary too.
scan(1 --samples 200 --lookup "${LOOKUP}" --cal-value 0 --force --format none --summary-json zero.json)
file(READ "${WORK}/zero.json" json)
if(NOT err MATCHES "warning: every valid sample converted to 0 mm" OR NOT json MATCHES "\"exit_status\": 1,"
   OR NOT json MATCHES "\"cal_value\": 0,")
  message(FATAL_ERROR "no warning in the JSON summary of a scan of 0 mm only:\n${err}\n${json}")
endif()

set(ENV{VEXA_SIM_SCENE} wall:2000)
scan(0 --motor1 0 --motor2 0 --samples 1000 --period 1000 --lookup "${LOOKUP}" --format none)
unset(ENV{VEXA_SIM_SCENE})
if(NOT out MATCHES "valid +1000 \\(100.0 %\\)" OR NOT out MATCHES "mean (1999\\.[789]|2000\\.[0-3]) mm")
  message(FATAL_ERROR "the wall 2000 mm ahead is not where the summary puts it:\n${out}")
endif()

scan(2 --motor1 300)
if(NOT err MATCHES "--motor1")
  message(FATAL_ERROR "no message naming --motor1: ${err}")
endif()
scan(1 --lookup missing.lut)
if(NOT err MATCHES "lookup file")
  message(FATAL_ERROR "no message naming the lookup file: ${err}")
endif()
scan(1 --lookup "${LOOKUP}" --period 3)
if(NOT err MATCHES "sample period")
  message(FATAL_ERROR "no message naming the sample period: ${err}")
endif()
scan(1 --replay scan.csv --lookup "${LOOKUP}")
if(NOT err MATCHES "no vexa-scan raw recording")
  message(FATAL_ERROR "no message about the recording: ${err}")
endif()
