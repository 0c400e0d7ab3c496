# The exported functions as the headers declare them: every `VEXA_CALL Name(` of a header.
# Used by the build (the export list of the simulator DLL) and by check_exports.cmake.

# Sets `out` to the names of the functions the given headers declare, in order, once each.
function(vexa_declared_functions out)
  set(names "")
  foreach(header IN LISTS ARGN)
    file(READ "${header}" text)
    string(REGEX MATCHALL "VEXA_CALL[ \t]+Vexa[A-Za-z0-9_]*[ \t]*\\(" found "${text}")
    foreach(f IN LISTS found)
      string(REGEX REPLACE "VEXA_CALL[ \t]+(Vexa[A-Za-z0-9_]*).*" "\\1" name "${f}")
      list(APPEND names ${name})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# Sets `out` to the export names a .def file lists (its indented lines).
function(vexa_def_names out def)
  file(STRINGS "${def}" lines)
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]*$")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# Writes the .def file of the simulator DLL: the library's exports (base .def) and the simulator's
# control functions (the header), so that a function added to the simulator's API is exported
# without a second list to keep. Rewritten only when its content changes.
function(vexa_write_simulator_def output base_def sim_header)
  vexa_def_names(base "${base_def}")
  vexa_declared_functions(sim "${sim_header}")
  list(FILTER sim INCLUDE REGEX "^VexaSim")
  set(text "; Exports of vexa.dll with the simulated card, generated from ${base_def} and ${sim_header}.\n")
  string(APPEND text "LIBRARY vexa.dll\nEXPORTS\n")
  foreach(name IN LISTS base sim)
    string(APPEND text "    ${name}\n")
  endforeach()
  file(CONFIGURE OUTPUT "${output}" CONTENT "${text}" @ONLY)
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${base_def}" "${sim_header}")
endfunction()
