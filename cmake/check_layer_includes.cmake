# Holds every include of the library's layers to the folders each may include.
#
#   cmake -DMAP=<build>/layer_includes.txt -DSOURCE_DIR=<sources> -P check_layer_includes.cmake
#
# MAP has a line per layer, "<folder>:<folder names it may include, comma-separated>" (written by
# cmake/layers.cmake). An include of the form "<name>/<file>" in a source or header of that
# folder is allowed when <name> is the folder's own name or one listed, never one of "../";
# others ("vexa.h", <system headers>) are not layers. A folder listed twice (two layers' parts) takes the union.
# Fails naming each file, line and include that reaches past its layer.
cmake_minimum_required(VERSION 3.20)

file(STRINGS "${MAP}" lines)
set(folders "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([^:]+):(.*)$")
    continue()
  endif()
  set(folder "${CMAKE_MATCH_1}")
  string(REPLACE "," ";" allowed "${CMAKE_MATCH_2}")
  list(APPEND folders "${folder}")
  list(APPEND allowed_${folder} ${allowed})
endforeach()
list(REMOVE_DUPLICATES folders)
if(NOT folders)
  message(FATAL_ERROR "no layer in ${MAP}")
endif()

set(faults "")
set(checked 0)
foreach(folder IN LISTS folders)
  get_filename_component(own "${folder}" NAME)
  set(allowed ${own} ${allowed_${folder}})
  file(GLOB files "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.h")
  foreach(file IN LISTS files)
    math(EXPR checked "${checked} + 1")
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z0-9_]+|\\.\\.)/")
    foreach(include IN LISTS includes)
      string(REGEX MATCH "\"([A-Za-z0-9_.]+)/[^\"]*\"" quoted "${include}")
      # A path up out of the folder ("../") is no way round the layers either.
      if(CMAKE_MATCH_1 STREQUAL ".." OR NOT CMAKE_MATCH_1 IN_LIST allowed)
        file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
        list(APPEND faults "${shown}: ${quoted}: the layer of ${folder} may include ${allowed}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no source found under ${SOURCE_DIR} for the layers of ${MAP}")
endif()
if(faults)
  list(JOIN faults "\n  " shown)
  message(FATAL_ERROR "includes past their layer:\n  ${shown}")
endif()
message(STATUS "${checked} files of ${SOURCE_DIR}: every include within its layer")
