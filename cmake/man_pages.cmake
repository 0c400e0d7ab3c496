# The tools' manual pages, made at build time by help2man from each tool's --help and --version
# (so that they always say what the tools say), dated by the newest release in CHANGELOG.md.
# Included by the build: native builds with help2man make them (target vexa_man_pages) into
# <build>/man/; a cross build takes a native build's pages from VEXA_MAN_PAGES_DIR (the release
# packages do). VEXA_MAN_PAGES lists the pages a build installs (none without either).
# Run as a script it makes one page:
#   cmake -DTOOL=<program> -DNAME=<NAME line> -DOUT=<page> -DSEE_ALSO=<tool,tool...> [-DEXTRA=<file>]
#         -P cmake/man_pages.cmake
# SEE ALSO names the other tools of SEE_ALSO (not the page's own); EXTRA, a help2man include
# file, adds sections the --help leaves out (vexa-scan's: the recording's byte layout).
if(CMAKE_SCRIPT_MODE_FILE)
  include(${CMAKE_CURRENT_LIST_DIR}/release_info.cmake)
  find_program(HELP2MAN help2man REQUIRED)
  execute_process(COMMAND date -u -d "${VEXA_RELEASE_DATE}" +%s OUTPUT_VARIABLE epoch
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  get_filename_component(own ${OUT} NAME_WE)
  string(REPLACE "," ";" others "${SEE_ALSO}")
  list(REMOVE_ITEM others ${own})
  list(JOIN others " (1),\n.BR " see_also)
  set(include ${OUT}.include)
  file(WRITE ${include} "[COPYRIGHT]\n${VEXA_COPYRIGHT}.\n.br\n"
    "This is free software under the MIT License: see the LICENSE file of the package.\n")
  if(others)
    file(APPEND ${include} "[SEE ALSO]\n.BR ${see_also} (1)\n")
  endif()
  if(EXTRA)
    file(READ ${EXTRA} extra)
    file(APPEND ${include} "${extra}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch} VEXA_OBJECT_NAMESPACE=man_pages
    ${HELP2MAN} --no-info --section=1 --include=${include} "--name=${NAME}" --output=${OUT} ${TOOL}
    COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${include})
  return()
endif()

# tool, then the NAME line's description
set(vexa_man_pages
  "vexa-scan\;acquire a calibrated scan with the Vexa card and its QV7200 sensor"
  "vexa-cardcheck\;open a Vexa card, print its firmware word and card model"
  "vexa-mklookup\;write the lookup file of the simulated QV7200 sensor")

set(VEXA_MAN_PAGES_DIR "" CACHE PATH "A native build's man/ directory, whose pages a cross build installs")
set(VEXA_MAN_PAGES "")
find_program(VEXA_HELP2MAN help2man)
if(NOT CMAKE_CROSSCOMPILING AND VEXA_HELP2MAN AND TARGET vexa-scan)
  set(see_also "")
  foreach(entry IN LISTS vexa_man_pages)
    list(GET entry 0 tool)
    list(APPEND see_also ${tool})
  endforeach()
  string(JOIN "," see_also ${see_also})
  foreach(entry IN LISTS vexa_man_pages)
    list(GET entry 0 tool)
    list(GET entry 1 name)
    if(TARGET ${tool})
      set(page ${PROJECT_BINARY_DIR}/man/${tool}.1)
      # The sections a tool's help leaves out, from <its source folder>/<tool>.h2m.
      string(REPLACE "-" "_" folder ${tool})
      set(extra ${PROJECT_SOURCE_DIR}/tools/${folder}/${tool}.h2m)
      if(NOT EXISTS ${extra})
        set(extra "")
      endif()
      add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:${tool}> "-DNAME=${name}" -DOUT=${page} "-DSEE_ALSO=${see_also}"
          -DEXTRA=${extra} -P ${CMAKE_CURRENT_LIST_FILE}
        DEPENDS ${tool} ${CMAKE_CURRENT_LIST_FILE} ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE
          ${extra}
        VERBATIM)
      list(APPEND VEXA_MAN_PAGES ${page})
    endif()
  endforeach()
  add_custom_target(vexa_man_pages ALL DEPENDS ${VEXA_MAN_PAGES})
elseif(VEXA_MAN_PAGES_DIR)
  file(GLOB VEXA_MAN_PAGES ${VEXA_MAN_PAGES_DIR}/*.1)
  if(NOT VEXA_MAN_PAGES)
    message(FATAL_ERROR "VEXA_MAN_PAGES_DIR (${VEXA_MAN_PAGES_DIR}) holds no manual pages")
  endif()
elseif(NOT CMAKE_CROSSCOMPILING AND NOT VEXA_HELP2MAN)
  message(STATUS "no help2man: the tools' manual pages are not made")
endif()
