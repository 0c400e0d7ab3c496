# Writes the Debian symbols file of the shared library: every exported function, present since
# this release (dpkg-gensymbols' format).
#   cmake -DLIBRARY=... -DNM=... -DSONAME=libvexa.so.0 -DPACKAGE=libvexa0 -DVERSION=... -DOUT=... -P debian_symbols.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z_][A-Za-z0-9_]*" exports "${listing}")
set(text "${SONAME} ${PACKAGE} #MINVER#\n")
foreach(entry IN LISTS exports)
  string(REGEX REPLACE "^.* T " "" name "${entry}")
  string(APPEND text " ${name}@Base ${VERSION}\n")
endforeach()
if(NOT exports)
  message(FATAL_ERROR "${LIBRARY} exports no functions")
endif()
file(WRITE ${OUT} "${text}")
