# The import libraries of vexa.dll, one per toolchain family:
#   libvexa.dll.a  MinGW's, written by its linker beside the DLL (the target's IMPORT_* names);
#   vexa.lib       the short (MSVC-format) import library that Visual Studio and lld-link take.
# MinGW's import library is made of ordinary COFF objects without the safe-exception-handler
# marking, so an x86 MSVC link at its defaults (/SAFESEH) refuses it. The short format has no
# code of its own and links under /SAFESEH; it is made from the .def file that names the DLL's
# exports, the simulator DLL's own list in that build. i386 names are decorated with a leading
# underscore (_VexaOpen) and imported under the plain name (VexaOpen); x64 names have no
# decoration.
set_target_properties(vexa PROPERTIES IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")

find_program(VEXA_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-19 llvm-dlltool-18 llvm-dlltool-17
  llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14
  DOC "LLVM's dlltool, which writes vexa.lib (Debian package llvm)")
if(NOT VEXA_LLVM_DLLTOOL)
  message(FATAL_ERROR "llvm-dlltool not found: it writes vexa.lib, the import library of Visual Studio "
    "projects (Debian package llvm). Set VEXA_LLVM_DLLTOOL to its path.")
endif()

if(VEXA_SIMULATOR)
  set(vexa_export_def ${PROJECT_BINARY_DIR}/vexa-sim.def)
else()
  set(vexa_export_def ${PROJECT_SOURCE_DIR}/cmake/vexa.def)
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(vexa_dlltool_machine i386:x86-64)
else()
  set(vexa_dlltool_machine i386)
endif()
set(VEXA_MSVC_IMPORT_LIBRARY ${PROJECT_BINARY_DIR}/vexa.lib)
add_custom_command(OUTPUT ${VEXA_MSVC_IMPORT_LIBRARY}
  COMMAND ${VEXA_LLVM_DLLTOOL} -m ${vexa_dlltool_machine} -D vexa.dll -d ${vexa_export_def} -l ${VEXA_MSVC_IMPORT_LIBRARY}
  DEPENDS ${vexa_export_def}
  COMMENT "Writing the MSVC-format import library vexa.lib"
  VERBATIM)
add_custom_target(vexa_msvc_import_library ALL DEPENDS ${VEXA_MSVC_IMPORT_LIBRARY})
install(FILES ${VEXA_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR})
