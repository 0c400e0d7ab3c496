# The include checks on scratch trees. The layers' (check_layer_includes.cmake): a board file
# including a header of the range layer, which board does not use, or reaching up out of its
# folder, is refused with its name; the same tree without them passes. The circles'
# (check_include_cycles.cmake): an arrow back up, direct or through a third module, is refused
# naming it, unless allowed; an allowance with no arrow left is refused too.
#
#   cmake -DWORK=<scratch folder> -DCMAKE_DIR=<the project's cmake/> -P check_includes_test.cmake
cmake_minimum_required(VERSION 3.20)

file(REMOVE_RECURSE "${WORK}")
set(CHECK ${CMAKE_DIR}/check_layer_includes.cmake)
set(layers -DMAP=${WORK}/map.txt -DSOURCE_DIR=${WORK})
file(WRITE "${WORK}/map.txt" "src/board:api,board,host\n")
file(WRITE "${WORK}/src/board/card.cpp" "#include <mutex>\n#include \"vexa.h\"\n#include \"api/boundary.h\"\n"
  "#include \"board/board.h\"\n#include \"host/host.h\"\n")

function(run expect_ok words)
  execute_process(COMMAND ${CMAKE_COMMAND} ${ARGN} -P ${CHECK} RESULT_VARIABLE status OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  if(expect_ok AND NOT status EQUAL 0)
    message(FATAL_ERROR "a tree within its layers was refused:\n${out}${err}")
  endif()
  if(NOT expect_ok AND status EQUAL 0)
    message(FATAL_ERROR "the check passed ${words}:\n${out}${err}")
  endif()
  string(FIND "${out}${err}" "${words}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check does not say '${words}':\n${out}${err}")
  endif()
endfunction()

run(TRUE "every include within its layer" ${layers})
file(WRITE "${WORK}/src/board/planted.cpp" "#include \"range/tables.h\"\n")
run(FALSE "src/board/planted.cpp: \"range/tables.h\"" ${layers})
file(WRITE "${WORK}/src/board/planted.cpp" "#  include \"../range/tables.h\"\n")
run(FALSE "src/board/planted.cpp: \"../range/tables.h\"" ${layers})
file(REMOVE "${WORK}/src/board/planted.cpp")
file(WRITE "${WORK}/src/board/planted.h" "#pragma once\n#include \"sim/card.h\"\n")
run(FALSE "src/board/planted.h: \"sim/card.h\"" ${layers})

set(CHECK ${CMAKE_DIR}/check_include_cycles.cmake)
set(tool -DDIR=${WORK}/tool)
file(WRITE "${WORK}/tool/road.h" "#pragma once\n#include \"options.h\"\n#include \"vexa.h\"\n")
file(WRITE "${WORK}/tool/road.cpp" "#include \"road.h\"\n#include \"sink.h\"\n")
file(WRITE "${WORK}/tool/sink.h" "#pragma once\n#include \"options.h\"\n")
file(WRITE "${WORK}/tool/sink.cpp" "#include \"sink.h\"\n")
file(WRITE "${WORK}/tool/options.h" "#pragma once\n")
file(WRITE "${WORK}/tool/live/view.h" "#pragma once\n#include \"../options.h\"\n")
run(TRUE "every include runs one way" ${tool})
file(WRITE "${WORK}/tool/sink.cpp" "#include \"sink.h\"\n#include \"road.h\"\n")
run(FALSE "sink includes road, which includes sink" ${tool})
run(TRUE "every include runs one way" ${tool} -DALLOW=sink>road)
file(WRITE "${WORK}/tool/sink.cpp" "#include \"sink.h\"\n#include \"live/view.h\"\n")
file(WRITE "${WORK}/tool/live/view.cpp" "#include \"view.h\"\n#include \"../road.h\"\n")
run(FALSE "live/view includes road, which includes live/view" ${tool})
run(FALSE "the allowed arrow sink>road is no longer there" ${tool} -DALLOW=sink>road,live/view>road)
