# vexa.lib, the short (MSVC-format) import library of vexa.dll, which Visual Studio and lld-link
# take: written by llvm-dlltool from a .def file naming the DLL's exports, for the machine of the
# build's pointer size. i386 names are decorated with a leading underscore (_VexaOpen) and
# imported under the plain name (VexaOpen); x64 names have no decoration.
find_program(VEXA_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-19 llvm-dlltool-18 llvm-dlltool-17
  llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14
  DOC "LLVM's dlltool, which writes vexa.lib (Debian package llvm)")
if(NOT VEXA_LLVM_DLLTOOL)
  message(FATAL_ERROR "llvm-dlltool not found: it writes vexa.lib, the import library of Visual Studio "
    "projects (Debian package llvm). Set VEXA_LLVM_DLLTOOL to its path.")
endif()

# Adds the rule writing OUTPUT from DEF for a DLL of the build's pointer size, and a target
# TARGET (built by default) that makes it.
function(vexa_msvc_import_library target output def)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(machine i386:x86-64)
  else()
    set(machine i386)
  endif()
  add_custom_command(OUTPUT ${output}
    COMMAND ${VEXA_LLVM_DLLTOOL} -m ${machine} -D vexa.dll -d ${def} -l ${output}
    DEPENDS ${def}
    COMMENT "Writing the MSVC-format import library vexa.lib"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()
