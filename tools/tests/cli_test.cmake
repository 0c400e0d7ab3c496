# The command lines of the three tools as a user mistypes them: each bad invocation with its
# exit status and the words its message must hold, and --help and --version of every tool. The
# failures found before the set-up must show before it starts (no step line) and leave no file.
#   cmake -DSCAN=<vexa-scan> -DCARDCHECK=<vexa-cardcheck> -DMKLOOKUP=<vexa-mklookup>
#         -DEMULATOR=<runner or empty> -DWORK=<scratch dir> -DLOOKUP=<file> -DVERSION=<x.y.z> -P cli_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/out.csv")  # a folder where a file should go
separate_arguments(runner NATIVE_COMMAND "${EMULATOR}")
# The simulated card on its virtual clock (the simulator's own setting): pauses and sampling
# take no real time.
set(ENV{VEXA_SIM_VIRTUAL_CLOCK} 1)

# Lookup files that would make every range meaningless.
file(WRITE "${WORK}/empty.lut" "")
file(WRITE "${WORK}/blank.lut" "  \n\n \t\n")
file(READ "${LOOKUP}" head LIMIT 20000)
file(WRITE "${WORK}/short.lut" "${head}")
string(ASCII 3 4 binary)
file(WRITE "${WORK}/noise.lut" "PK${binary} zip? 1 2 3\n")
file(WRITE "${WORK}/word.lut" "100 200 300\n20 20 oops\n")
file(WRITE "${WORK}/earlier.txt" "an earlier result\n")
# The shipped file with its last value "1.5" cut to "1.", as a copy that stopped short leaves it.
file(READ "${LOOKUP}" whole)
string(REGEX REPLACE "5\n$" "" cut "${whole}")
file(WRITE "${WORK}/cut.lut" "${cut}")
# The shipped file with its first row of ranges all zeros, and with that row's first two bins
# swapped (falling from bin 1 to bin 2): both read, neither is a calibration.
string(REPEAT "0 " 62 zeros)
string(REGEX REPLACE "\n2250 4233.0894 [^\n]*\n" "\n${zeros}0\n" zero_row "${whole}")
file(WRITE "${WORK}/zero-row.lut" "${zero_row}")
string(REPLACE "\n2250 4233.0894 " "\n4233.0894 2250 " falling_row "${whole}")
file(WRITE "${WORK}/falling-row.lut" "${falling_row}")

set(failures 0)
function(check tool expect_rc words)
  if(tool STREQUAL "scan")
    set(program "${SCAN}")
  elseif(tool STREQUAL "cardcheck")
    set(program "${CARDCHECK}")
  else()
    set(program "${MKLOOKUP}")
  endif()
  execute_process(COMMAND ${runner} "${program}" ${ARGN} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(problem "")
  if(NOT rc EQUAL expect_rc)
    string(APPEND problem " exit ${rc}, expected ${expect_rc};")
  endif()
  string(REPLACE "~" ";" wanted "${words}")
  foreach(w IN LISTS wanted)
    string(FIND "${out}${err}" "${w}" at)
    if(at LESS 0)
      string(APPEND problem " no '${w}' in the message;")
    endif()
  endforeach()
  if(expect_rc EQUAL 2 AND NOT out STREQUAL "")
    string(APPEND problem " a usage error printed on stdout;")
  endif()
  if(err MATCHES "opening the sensor's port" AND words MATCHES "^could not check the")
    string(APPEND problem " the set-up began before the check;")
  endif()
  if(problem)
    message(SEND_ERROR "vexa-${tool} ${ARGN}:${problem}\nstdout: ${out}\nstderr: ${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

# tool | exit status | words (~ between them) | arguments
set(cases
  "scan|2|unknown option --frobnicate|--frobnicate"
  "scan|2|unknown argument extra|extra"
  "scan|2|missing value for --out|--out"
  "scan|2|bad value '' for --out|--out="
  "scan|2|bad value '300' for --motor1~0 to 255|--motor1|300"
  "scan|2|bad value 'x' for --samples|--samples|x"
  "scan|2|bad value '0' for --period|--period|0"
  "scan|2|bad value 'csv,jpg' for --format|--format|csv,jpg"
  "scan|2|unknown option --virtual-clock|--virtual-clock"
  "scan|2|cal value 0 lies outside 600 to 1000~--force|--cal-value|0"
  "scan|2|cal value -3 lies outside|--cal-value|-3"
  "scan|2|cal value 1001 lies outside|--cal-value=1001"
  "scan|2|--help takes no value|--help=yes"
  "scan|2|bad value '' for --summary-json|--summary-json="
  "scan|2|--continuous acquires until stopped: it takes no --samples or --duration|--continuous|--duration|5"
  "scan|2|--continuous acquires until stopped: it takes no --replay|--continuous|--replay|x.raw"
  "scan|1|could not check the outputs:~'out.csv' is a folder|--continuous|--out|out"
  "scan|1|could not check the lookup file 'empty.lut':~it is empty|--lookup|empty.lut"
  "scan|1|could not check the lookup file 'blank.lut':~it is empty|--lookup|blank.lut"
  "scan|1|could not check the lookup file 'short.lut':~it ends at line~uncorrected ranges (row|--lookup|short.lut"
  "scan|1|check the lookup file~line 1: 'PK\\x03\\x04' is not a number (in the bin line)|--lookup|noise.lut"
  "scan|1|line 2: 'oops' is not a number (in the bin temperatures (bin 3 of 3))|--lookup|word.lut"
  "scan|1|could not find the lookup file:~missing.lut|--lookup|missing.lut"
  "scan|1|could not check the lookup file 'cut.lut':~ends within its last value '1.'~--force|--lookup|cut.lut"
  "scan|1|could not check the lookup file 'zero-row.lut':~row 0 of the uncorrected ranges (line 4) holds zeros only~--force|--lookup|zero-row.lut"
  "scan|1|could not check the lookup file 'falling-row.lut':~row 0 of the uncorrected ranges (line 4): the range of bin 2, 2250, is not above that of bin 1, 4233.0894~--force|--lookup|falling-row.lut"
  "scan|1|could not check the outputs:~'out.csv' is a folder|--out|out"
  "scan|1|could not check the outputs:~'earlier.txt' exists and --no-overwrite|--no-overwrite|--format|csv|--summary-json|earlier.txt"
  "scan|1|could not check the outputs:~no/such/folder/x.csv~writable|--out|no/such/folder/x"
  "scan|1|could not check the outputs:~named for two outputs|--out|x|--raw|x.csv"
  "scan|1|could not read the recording:~no vexa-scan raw recording|--replay|earlier.txt"
  "cardcheck|2|unknown option --frobnicate|--frobnicate"
  "cardcheck|2|bad card number~0 to 2147483647): x|x"
  "cardcheck|2|bad card number~: 99999999999|99999999999"
  "cardcheck|2|more than one card number: 2|1|2"
  "mklookup|2|missing value for --out|--out"
  "mklookup|2|unknown argument x|x"
  "mklookup|2|unknown option --frobnicate|--frobnicate"
  "mklookup|1|cannot write 'no/such/folder/x.lut'|--out|no/such/folder/x.lut"
)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(POP_FRONT fields tool rc words)
  check(${tool} ${rc} "${words}" ${fields})
endforeach()

# Nothing was written by the failures, and the earlier file is as it was.
file(GLOB left RELATIVE "${WORK}" "${WORK}/*.csv" "${WORK}/*.ply" "${WORK}/*.svg" "${WORK}/*.part" "${WORK}/*.raw"
     "${WORK}/x*" "${WORK}/*.json")
list(REMOVE_ITEM left out.csv)
if(left)
  message(SEND_ERROR "files left by failed invocations: ${left}")
endif()
file(READ "${WORK}/earlier.txt" earlier)
if(NOT earlier STREQUAL "an earlier result\n")
  message(SEND_ERROR "earlier.txt was changed")
endif()

# With --force a lookup file that is no calibration is used all the same, with a warning.
check(scan 0 "warning: the lookup file: it ends within its last value '1.'~(forced)~summary:" --force
      --samples 100 --format none --lookup cut.lut)
foreach(lut zero-row falling-row)
  check(scan 0 "warning: the lookup file: row 0 of the uncorrected ranges (line 4)~(forced)~summary:" --force
        --samples 100 --format none --lookup ${lut}.lut)
endforeach()

# Names planted where the tools write (a link to a victim, a file) are never written through:
# a link at a target is replaced by the new file, the old temporary names are left alone.
file(MAKE_DIRECTORY "${WORK}/planted")
file(WRITE "${WORK}/planted/victim.txt" "the victim's\n")
file(WRITE "${WORK}/planted/scan.ply.part" "planted\n")
foreach(name scan.csv scan.csv.part scan.svg.part x.lut x.lut.part)
  file(CREATE_LINK victim.txt "${WORK}/planted/${name}" SYMBOLIC)
endforeach()
check(scan 0 "wrote planted/scan.csv (replaced the earlier file)" --samples 100 --out planted/scan)
check(mklookup 0 "wrote planted/x.lut" --out planted/x.lut)
file(READ "${WORK}/planted/victim.txt" victim)
file(READ "${WORK}/planted/scan.ply.part" part)
if(NOT victim STREQUAL "the victim's\n" OR NOT part STREQUAL "planted\n" OR IS_SYMLINK "${WORK}/planted/scan.csv"
   OR IS_SYMLINK "${WORK}/planted/x.lut" OR NOT IS_SYMLINK "${WORK}/planted/scan.csv.part")
  message(SEND_ERROR "a planted name was written through: victim '${victim}', scan.ply.part '${part}'")
endif()
# Every name the tools write, and its old temporary name (NAME.part), with a link to a victim
# planted at each, then with a file of its own planted at each: the outputs replace what stood
# at their names (a link is replaced, not followed), the .part names stay as they were planted.
# (Under Wine a link planted here is, to the Windows program, the file it points to: every link
# there names the one victim, which the tools rightly refuse as two outputs. There the planted
# files are tested.)
set(planted_names scan.csv scan.ply scan.pcd scan.svg scan.raw scan.json x.lut)
set(planted_kinds link file)
if(EMULATOR)
  set(planted_kinds file)
endif()
foreach(kind IN LISTS planted_kinds)
  set(dir "${WORK}/planted-${kind}")
  file(MAKE_DIRECTORY "${dir}")
  file(WRITE "${dir}/victim.txt" "the victim's\n")
  foreach(name IN LISTS planted_names)
    foreach(at "${name}" "${name}.part")
      if(kind STREQUAL "link")
        file(CREATE_LINK victim.txt "${dir}/${at}" SYMBOLIC)
      else()
        file(WRITE "${dir}/${at}" "planted\n")
      endif()
    endforeach()
  endforeach()
  check(scan 0 "wrote planted-${kind}/scan.pcd (replaced the earlier file)~wrote planted-${kind}/scan.json"
        --samples 100 --format csv,ply,pcd,svg --out planted-${kind}/scan --raw planted-${kind}/scan.raw
        --summary-json planted-${kind}/scan.json)
  check(mklookup 0 "wrote planted-${kind}/x.lut" --out planted-${kind}/x.lut)
  file(READ "${dir}/victim.txt" victim)
  if(NOT victim STREQUAL "the victim's\n")
    message(SEND_ERROR "planted ${kind}s: the victim was written through: '${victim}'")
  endif()
  foreach(name IN LISTS planted_names)
    file(READ "${dir}/${name}" written LIMIT 8)
    if(IS_SYMLINK "${dir}/${name}" OR written STREQUAL "" OR written STREQUAL "planted\n")
      message(SEND_ERROR "planted ${kind}s: ${name} is not the tool's new file")
    endif()
    file(READ "${dir}/${name}.part" part)
    if((kind STREQUAL "link" AND NOT IS_SYMLINK "${dir}/${name}.part") OR
       (kind STREQUAL "file" AND NOT part STREQUAL "planted\n"))
      message(SEND_ERROR "planted ${kind}s: ${name}.part was opened or replaced")
    endif()
  endforeach()
endforeach()
file(SIZE "${WORK}/planted/x.lut" lookup_size)
file(SIZE "${LOOKUP}" shipped_size)
if(NOT lookup_size EQUAL shipped_size)
  message(SEND_ERROR "vexa-mklookup wrote ${lookup_size} bytes, the shipped file has ${shipped_size}")
endif()

# The lookup file found without --lookup, in the order the help gives: beside the program, in
# ../share/vexa, in ../data (each planted empty, so that the check names the one it took).
if(NOT EMULATOR)
  set(place "${WORK}/place")
  file(MAKE_DIRECTORY "${place}/bin")
  file(CREATE_LINK "${SCAN}" "${place}/bin/vexa-scan" SYMBOLIC)
  foreach(where bin share/vexa data)
    file(WRITE "${place}/${where}/qv7200-sim.lut" "")
  endforeach()
  foreach(where bin share/vexa data)
    execute_process(COMMAND "${place}/bin/vexa-scan" --samples 1 --format none WORKING_DIRECTORY "${WORK}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 1 OR NOT err MATCHES "could not check the lookup file '[^']*${where}/qv7200-sim.lut': it is empty")
      message(SEND_ERROR "vexa-scan took another lookup file than the one in ${where}/: exit ${rc}\n${err}")
    endif()
    file(REMOVE "${place}/${where}/qv7200-sim.lut")
  endforeach()
endif()

# No card present on the simulator: the hint names the simulator's setting, not the driver.
set(ENV{VEXA_SIM_CARDS} 0)
check(scan 1 "no simulated card is present: VEXA_SIM_CARDS=0" --samples 10 --format none)
if(err MATCHES "QV7200")
  message(SEND_ERROR "vexa-scan with VEXA_SIM_CARDS=0 points at the driver: ${err}")
endif()
check(cardcheck 1 "could not open card 0: VEXA_SIM_CARDS=0")
unset(ENV{VEXA_SIM_CARDS})

# --help and --version: on stdout, exit 0, nothing on stderr; the help fits two screens (90
# lines), the recording's layout left to docs/recording.md and the manual page.
foreach(tool scan cardcheck mklookup)
  check(${tool} 0 "usage: vexa-${tool}~--help~--version" --help)
  if(NOT err STREQUAL "")
    message(SEND_ERROR "vexa-${tool} --help wrote to stderr: ${err}")
  endif()
  string(REGEX MATCHALL "\n" help_lines "${out}")
  list(LENGTH help_lines help_lines)
  if(help_lines GREATER 90)
    message(SEND_ERROR "vexa-${tool} --help is ${help_lines} lines, more than two screens (90)")
  endif()
  check(${tool} 0 "vexa-${tool} (vexa) ${VERSION}" --version)
  if(NOT err STREQUAL "")
    message(SEND_ERROR "vexa-${tool} --version wrote to stderr: ${err}")
  endif()
endforeach()
