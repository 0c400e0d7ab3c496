# Version resources of the Windows binaries: the DLL and every tool carry the project's version
# as file and product version, the product name, a description, the company (the copyright holder
# of LICENSE), the copyright notice and their original file name, so that Windows shows them in
# the file's properties and installers can compare versions.
# tests/version/ reads them back with GetFileVersionInfo.
enable_language(RC)
include(${CMAKE_CURRENT_LIST_DIR}/release_info.cmake)

set(VEXA_RC_PRODUCT "vexa")
set(VEXA_RC_VERSION_COMMAS "")
foreach(part MAJOR MINOR PATCH TWEAK)
  if(PROJECT_VERSION_${part})
    list(APPEND VEXA_RC_VERSION_COMMAS ${PROJECT_VERSION_${part}})
  else()
    list(APPEND VEXA_RC_VERSION_COMMAS 0)
  endif()
endforeach()
string(JOIN "," VEXA_RC_VERSION_COMMAS ${VEXA_RC_VERSION_COMMAS})

# Gives target (a DLL or a program) a version resource with the given file description.
function(vexa_add_version_resource target description)
  get_target_property(type ${target} TYPE)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  if(type STREQUAL "SHARED_LIBRARY")
    set(VEXA_RC_FILE_TYPE VFT_DLL)
    set(VEXA_RC_FILE_NAME "${name}.dll")
  else()
    set(VEXA_RC_FILE_TYPE VFT_APP)
    set(VEXA_RC_FILE_NAME "${name}.exe")
  endif()
  set(VEXA_RC_INTERNAL_NAME "${name}")
  set(VEXA_RC_DESCRIPTION "${description}")
  set(rc ${PROJECT_BINARY_DIR}/version-resources/${target}.rc)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/vexa.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

if(VEXA_SIMULATOR)
  vexa_add_version_resource(vexa "Vexa interface card library, simulated card")
else()
  vexa_add_version_resource(vexa "Vexa interface card library")
endif()
set(vexa_tool_descriptions
  "vexa-scan\;vexa scan: acquires a calibrated scan"
  "vexa-cardcheck\;vexa card check: opens a card and reads its firmware word"
  "vexa-mklookup\;vexa lookup-file generator of the simulated sensor")
foreach(entry IN LISTS vexa_tool_descriptions)
  list(GET entry 0 tool)
  list(GET entry 1 description)
  if(TARGET ${tool})
    vexa_add_version_resource(${tool} "${description}")
  endif()
endforeach()
