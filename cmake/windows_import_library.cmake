# The import libraries of vexa.dll, one per toolchain family:
#   libvexa.dll.a  MinGW's, written by its linker beside the DLL (the target's IMPORT_* names);
#   vexa.lib       the short (MSVC-format) import library that Visual Studio and lld-link take,
#                  by the rule of cmake/msvc_import_library.cmake, for the build's architecture.
# MinGW's import library is made of ordinary COFF objects without the safe-exception-handler
# marking, so an x86 MSVC link at its defaults (/SAFESEH) refuses it. The short format has no
# code of its own and links under /SAFESEH; it is made from the .def file that names the DLL's
# exports, the simulator DLL's own list in that build.
set_target_properties(vexa PROPERTIES IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")

include(${PROJECT_SOURCE_DIR}/cmake/msvc_import_library.cmake)
if(VEXA_SIMULATOR)
  set(vexa_export_def ${PROJECT_BINARY_DIR}/vexa-sim.def)
else()
  set(vexa_export_def ${PROJECT_SOURCE_DIR}/cmake/vexa.def)
endif()
set(VEXA_MSVC_IMPORT_LIBRARY ${PROJECT_BINARY_DIR}/vexa.lib)
vexa_msvc_import_library(vexa_msvc_import_library ${VEXA_MSVC_IMPORT_LIBRARY} ${vexa_export_def})
install(FILES ${VEXA_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR})
