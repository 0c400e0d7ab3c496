# The installed Windows programs and DLLs are stripped, each with its debug information kept in
# a folder of its own beside it: <dir>/.debug/<name>.debug, named by the file's .gnu_debuglink,
# where gdb looks by itself. The compiler writes DWARF, which only gdb reads; a PDB written by the
# linker from it (ld --pdb, lld) would hold the public symbols alone, so the DWARF is kept whole.
# Done on installing (cmake --install, CPack), to every .dll and .exe under the installed bin/,
# each with the objcopy of its own machine (x86 or x64), so that binaries of another build joined
# to this package are treated alike.
#   cmake/package.cmake: install(CODE) calling vexa_split_debug_files(<installed bin/>)
if(NOT VEXA_INSTALLING)
  # Included by the build: find both objcopy programs and split at installation.
  find_program(VEXA_OBJCOPY_X86 i686-w64-mingw32-objcopy)
  find_program(VEXA_OBJCOPY_X64 x86_64-w64-mingw32-objcopy)
  install(CODE "set(VEXA_INSTALLING ON)
set(VEXA_OBJCOPY_X86 \"${VEXA_OBJCOPY_X86}\")
set(VEXA_OBJCOPY_X64 \"${VEXA_OBJCOPY_X64}\")
include(\"${CMAKE_CURRENT_LIST_FILE}\")
vexa_split_debug_files(\"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")" COMPONENT Runtime)
  return()
endif()

# The machine of a PE file: x86 or x64 (the COFF header's machine field after "PE\0\0").
function(vexa_pe_machine out file)
  file(READ ${file} header_offset OFFSET 60 LIMIT 4 HEX)
  string(REGEX REPLACE "^(..)(..)(..)(..)$" "\\4\\3\\2\\1" header_offset "${header_offset}")
  math(EXPR header_offset "0x${header_offset} + 4")
  file(READ ${file} machine OFFSET ${header_offset} LIMIT 2 HEX)
  if(machine STREQUAL "4c01")
    set(${out} X86 PARENT_SCOPE)
  elseif(machine STREQUAL "6486")
    set(${out} X64 PARENT_SCOPE)
  else()
    message(FATAL_ERROR "${file}: no x86 or x64 PE file (machine ${machine})")
  endif()
endfunction()

function(vexa_split_debug_files bindir)
  file(GLOB_RECURSE binaries LIST_DIRECTORIES false ${bindir}/*.dll ${bindir}/*.exe)
  list(FILTER binaries EXCLUDE REGEX "/\\.debug/")
  foreach(binary IN LISTS binaries)
    vexa_pe_machine(machine ${binary})
    set(objcopy ${VEXA_OBJCOPY_${machine}})
    if(NOT objcopy)
      message(FATAL_ERROR "no objcopy for the ${machine} file ${binary}")
    endif()
    get_filename_component(dir ${binary} DIRECTORY)
    get_filename_component(name ${binary} NAME)
    set(debug ${dir}/.debug/${name}.debug)
    file(MAKE_DIRECTORY ${dir}/.debug)
    execute_process(COMMAND ${objcopy} --only-keep-debug ${binary} ${debug} COMMAND_ERROR_IS_FATAL ANY)
    # (objcopy finds the debug file by the name given; the link records its name and checksum.)
    execute_process(COMMAND ${objcopy} --strip-all --add-gnu-debuglink=${name}.debug ${binary}
      WORKING_DIRECTORY ${dir}/.debug COMMAND_ERROR_IS_FATAL ANY)
    message(STATUS "Stripped: ${binary} (debug information in .debug/${name}.debug)")
  endforeach()
endfunction()
