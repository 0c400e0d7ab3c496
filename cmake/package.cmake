# Release packages, made by CPack from the install rules (cmake/release.cmake builds them all):
#   Windows: vexa-<version>-win32.zip, an SDK as Windows developers know it:
#     bin/             vexa.dll (the card's driver), the tools
#     bin/simulator/   vexa.dll with the simulated card, its tools and lookup file: an application
#                      runs on the simulated card when this vexa.dll takes the other's place
#     lib/             vexa.lib (Visual Studio), libvexa.dll.a (MinGW), cmake/vexa/, pkgconfig/
#     lib/simulator/   the simulator DLL's import libraries, which add the VexaSim* functions
#     include/         vexa.h, vexa_sim.h
#     docs/, examples/, share/vexa/ (the simulated sensor's lookup file)
#   Linux: vexa-<version>-Linux.tar.gz and vexa_<version>_<arch>.deb of the native library (with the
#     simulated card), its headers and tools; docs and examples in share/doc/vexa.
# The simulator half of the zip comes from a second Windows build tree, already built with
# VEXA_SIMULATOR=ON, named by VEXA_PACKAGE_SIMULATOR_BUILD. Nothing of the tests is installed.
set(VEXA_PACKAGE_SIMULATOR_BUILD "" CACHE PATH
  "Windows build with VEXA_SIMULATOR=ON whose DLL, import libraries and tools join this build's package")
set(VEXA_PACKAGE_CONTACT "vexa maintainers" CACHE STRING "Maintainer named in the .deb package")

if(WIN32)
  set(vexa_doc_dir docs)
  set(vexa_example_dir examples)
else()
  set(vexa_doc_dir ${CMAKE_INSTALL_DOCDIR})
  set(vexa_example_dir ${CMAKE_INSTALL_DOCDIR}/examples)
endif()
install(FILES README.md docs/architecture.md docs/simulator.md DESTINATION ${vexa_doc_dir})
install(DIRECTORY examples/ DESTINATION ${vexa_example_dir})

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

set(CPACK_PACKAGE_NAME vexa)
set(CPACK_PACKAGE_VENDOR "vexa")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Driver library for the Vexa interface card and its QV7200 laser range sensor")
set(CPACK_PACKAGE_CONTACT "${VEXA_PACKAGE_CONTACT}")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES OFF)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The vexa library with the simulated card and sensor, its C headers, CMake package\nand pkg-config file, and the tools vexa-scan, vexa-cardcheck and vexa-mklookup.")
  find_program(VEXA_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(VEXA_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  endif()
endif()
# The .deb installs under /usr; the archives hold the tree relative to their top directory.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_generators.cmake)
include(CPack)
