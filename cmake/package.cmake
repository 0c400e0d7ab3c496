# Release packages, made by CPack from the install rules (cmake/release.cmake builds them all):
#   Windows: vexa-<version>-win32.zip (x86) and vexa-<version>-win64.zip (x64), one per
#     architecture, each an SDK as Windows developers know it, of the same layout:
#     README-SDK.txt   what is where (packaging/README-SDK.txt), LICENSE, CHANGELOG.md
#     bin/             vexa.dll (the card's driver), the tools
#     bin/simulator/   vexa.dll with the simulated card, its tools and lookup file: an application
#                      runs on the simulated card when this vexa.dll takes the other's place
#     lib/             vexa.lib (Visual Studio), libvexa.dll.a (MinGW), cmake/vexa/, pkgconfig/
#     lib/simulator/   the simulator DLL's import libraries, which add the VexaSim* functions
#     include/         vexa.h, vexa_sim.h
#     docs/, examples/, share/vexa/ (the simulated sensor's lookup file), share/man/man1/
#   Linux: vexa-<version>-Linux.tar.gz of the native library (with the simulated card), its
#     headers and tools; docs, examples, LICENSE and CHANGELOG.md in share/doc/vexa.
#   Debian (VEXA_DEBIAN=ON): libvexa0, libvexa-dev and vexa-tools, see cmake/debian.cmake.
# The simulator half of the zip comes from a second Windows build tree, already built with
# VEXA_SIMULATOR=ON, named by VEXA_PACKAGE_SIMULATOR_BUILD. Nothing of the tests is installed.
set(VEXA_PACKAGE_SIMULATOR_BUILD "" CACHE PATH
  "Windows build with VEXA_SIMULATOR=ON whose DLL, import libraries and tools join this build's package")
set(VEXA_PACKAGE_CONTACT "the vexa authors <vexa@example.org>" CACHE STRING
  "Maintainer of the Debian packages, as \"Name <address>\"")
option(VEXA_DEBIAN "Package as Debian's libvexa0, libvexa-dev and vexa-tools (needs CMAKE_INSTALL_PREFIX=/usr)" OFF)

include(cmake/man_pages.cmake)
if(WIN32)
  set(vexa_doc_dir docs)
  set(vexa_example_dir examples)
  set(vexa_licence_dir .)
elseif(VEXA_DEBIAN)
  set(vexa_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/libvexa-dev)
  set(vexa_example_dir ${vexa_doc_dir}/examples)
else()
  set(vexa_doc_dir ${CMAKE_INSTALL_DOCDIR})
  set(vexa_example_dir ${CMAKE_INSTALL_DOCDIR}/examples)
  set(vexa_licence_dir ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES README.md docs/architecture.md docs/simulator.md DESTINATION ${vexa_doc_dir} COMPONENT Development)
install(DIRECTORY examples/ DESTINATION ${vexa_example_dir} COMPONENT Development)
if(NOT VEXA_DEBIAN)  # (the Debian packages carry them in their own forms)
  install(FILES LICENSE CHANGELOG.md DESTINATION ${vexa_licence_dir} COMPONENT Runtime)
  install(FILES ${VEXA_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tools)
endif()
if(WIN32)
  install(FILES packaging/README-SDK.txt DESTINATION . COMPONENT Development)
endif()

# (A simulator build packaged on its own keeps its DLL in bin/, under the one name applications
# import.)
if(WIN32 AND NOT VEXA_SIMULATOR AND VEXA_PACKAGE_SIMULATOR_BUILD)
  set(vexa_sim_build ${VEXA_PACKAGE_SIMULATOR_BUILD})
  load_cache(${vexa_sim_build} READ_WITH_PREFIX vexa_sim_build_ VEXA_SIMULATOR CMAKE_RC_COMPILER_WORKS)
  if(NOT vexa_sim_build_VEXA_SIMULATOR OR NOT vexa_sim_build_CMAKE_RC_COMPILER_WORKS)
    message(FATAL_ERROR "VEXA_PACKAGE_SIMULATOR_BUILD (${vexa_sim_build}) is not a Windows build with VEXA_SIMULATOR=ON")
  endif()
  install(FILES ${vexa_sim_build}/vexa.dll ${vexa_sim_build}/vexa-scan.exe ${vexa_sim_build}/vexa-cardcheck.exe
    ${vexa_sim_build}/vexa-mklookup.exe ${PROJECT_SOURCE_DIR}/data/qv7200-sim.lut
    DESTINATION ${CMAKE_INSTALL_BINDIR}/simulator)
  install(FILES ${vexa_sim_build}/vexa.lib ${vexa_sim_build}/libvexa.dll.a DESTINATION ${CMAKE_INSTALL_LIBDIR}/simulator)
  install(FILES include/vexa_sim.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()

if(WIN32)
  include(cmake/windows_debug_files.cmake)  # (after every rule that installs a program or DLL)
endif()

set(CPACK_PACKAGE_NAME vexa)
set(CPACK_PACKAGE_VENDOR "vexa")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VEXA_PACKAGE_CONTACT}")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES OFF)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # One zip per architecture, of the same layout: win32 (x86) and win64 (x64).
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
elseif(VEXA_DEBIAN)
  include(cmake/debian.cmake)  # (each package its own summary)
else()
  set(CPACK_GENERATOR TGZ)
endif()
if(NOT VEXA_DEBIAN)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Driver library for the Vexa interface card and its QV7200 laser range sensor")
endif()
# The .deb installs under /usr; the archives hold the tree relative to their top directory.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_generators.cmake)
include(CPack)
