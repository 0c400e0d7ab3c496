# The tools' manual pages, docs/man/<tool>.1, made by help2man from each tool's --help and
# --version (the simulator build's, which documents every option), dated by the newest release
# in CHANGELOG.md. Checked in, so that every package (the Windows zip too) installs them.
#   cmake -DTOOLS=<native build>/tools -P cmake/man_pages.cmake              (rewrites docs/man)
#   cmake -DTOOLS=<native build>/tools -DCHECK=<scratch dir> -P cmake/man_pages.cmake
# CHECK writes them into the scratch directory and fails where a checked-in page differs: the
# help text changed and the pages are to be made again.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/release_info.cmake)

# tool, then the NAME line's description
set(vexa_man_pages
  "vexa-scan\;acquire a calibrated scan with the Vexa card and its QV7200 sensor"
  "vexa-cardcheck\;open a Vexa card, print its firmware word and card model"
  "vexa-mklookup\;write the lookup file of the simulated QV7200 sensor")

set(man_dir ${vexa_release_root}/docs/man)
set(out_dir ${man_dir})
if(CHECK)
  set(out_dir ${CHECK})
  file(REMOVE_RECURSE ${out_dir})
endif()
file(MAKE_DIRECTORY ${out_dir})

find_program(HELP2MAN help2man REQUIRED)
execute_process(COMMAND date -u -d "${VEXA_RELEASE_DATE}" +%s OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)

set(see_also "")
foreach(entry IN LISTS vexa_man_pages)
  list(GET entry 0 tool)
  string(APPEND see_also ".BR ${tool} (1),\n")
endforeach()
string(REGEX REPLACE ",\n$" "\n" see_also "${see_also}")
set(include ${out_dir}/.man-include)
file(WRITE ${include} "[COPYRIGHT]\n${VEXA_COPYRIGHT}.\n.br\nThis is free software under the MIT License: see the LICENSE file of the package.\n"
  "[SEE ALSO]\n${see_also}")

set(stale "")
foreach(entry IN LISTS vexa_man_pages)
  list(GET entry 0 tool)
  list(GET entry 1 name)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch} VEXA_OBJECT_NAMESPACE=man-pages
    ${HELP2MAN} --no-info --section=1 --include=${include} "--name=${name}" --output=${out_dir}/${tool}.1
    ${TOOLS}/${tool} COMMAND_ERROR_IS_FATAL ANY)
  if(CHECK)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${out_dir}/${tool}.1 ${man_dir}/${tool}.1
      RESULT_VARIABLE differs)
    if(differs)
      list(APPEND stale ${tool}.1)
    endif()
  endif()
endforeach()
file(REMOVE ${include})
if(stale)
  message(FATAL_ERROR "docs/man: ${stale} no longer match the tools' help; make them again with\n"
    "  cmake -DTOOLS=<native build>/tools -P cmake/man_pages.cmake")
endif()
message(STATUS "manual pages of ${TOOLS} in ${out_dir}")
