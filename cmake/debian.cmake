# Debian's packages of the native build (VEXA_DEBIAN=ON; configure with CMAKE_INSTALL_PREFIX=/usr,
# so that the library goes to /usr/lib/<multiarch>), one per component of the install rules, as
# Debian names them:
#   libvexa0     (Runtime)      libvexa.so.0 and its real file; shlibs, symbols, the ldconfig trigger
#   libvexa-dev  (Development)  the headers, the libvexa.so link, the CMake package, vexa.pc, the
#                               documentation and the examples
#   vexa-tools   (Tools)        vexa-scan, vexa-cardcheck, vexa-mklookup, their manual pages, the
#                               simulated sensor's lookup file
# Each carries /usr/share/doc/<package>/copyright (Debian's machine-readable form of LICENSE),
# changelog.gz (CHANGELOG.md) and changelog.Debian.gz. Dependencies come from dpkg-shlibdeps,
# with the packages' own ones between them. Binaries are stripped and, as Debian's own, carry no
# RPATH (the library lies on the loader's path).
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "VEXA_DEBIAN: configure with -DCMAKE_INSTALL_PREFIX=/usr (now ${CMAKE_INSTALL_PREFIX})")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/release_info.cmake)

set(vexa_deb_revision 1)
set(vexa_deb_version ${PROJECT_VERSION}-${vexa_deb_revision})
set(vexa_deb_runtime libvexa${PROJECT_VERSION_MAJOR})
set(vexa_deb_packages "Runtime\;${vexa_deb_runtime}" "Development\;libvexa-dev" "Tools\;vexa-tools")

foreach(tool vexa-scan vexa-cardcheck vexa-mklookup)
  if(TARGET ${tool})
    set_target_properties(${tool} PROPERTIES INSTALL_RPATH "")
  endif()
endforeach()

# copyright: LICENSE's text as the Expat licence (Debian's name for MIT), blank lines as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE vexa_license_text)
string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" vexa_license_text "${vexa_license_text}")
string(REGEX REPLACE "\n+$" "" vexa_license_text "${vexa_license_text}")
string(REPLACE "\n\n" "\n.\n" vexa_license_text "${vexa_license_text}")
string(REPLACE "\n" "\n " vexa_license_text " ${vexa_license_text}")
set(vexa_deb_dir ${PROJECT_BINARY_DIR}/debian)
file(WRITE ${vexa_deb_dir}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: vexa\n\n"
  "Files: *\nCopyright: ${VEXA_COPYRIGHT_YEARS} ${VEXA_COPYRIGHT_HOLDER}\nLicense: Expat\n${vexa_license_text}\n")

# changelog.Debian.gz: one entry for this packaging of the release, dated by CHANGELOG.md.
execute_process(COMMAND date -u -R -d "${VEXA_RELEASE_DATE}" OUTPUT_VARIABLE vexa_deb_date
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(WRITE ${vexa_deb_dir}/changelog.Debian
  "vexa (${vexa_deb_version}) unstable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}; its changes are in changelog.gz.\n\n"
  " -- ${VEXA_PACKAGE_CONTACT}  ${vexa_deb_date}\n")

# Compressed as Debian ships them: gzip -9n (no name, no time stamp).
find_program(VEXA_GZIP gzip REQUIRED)
set(vexa_deb_gz "")
function(vexa_deb_gzip source name)
  set(out ${vexa_deb_dir}/gz/${name})
  add_custom_command(OUTPUT ${out}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${out}
    COMMAND ${VEXA_GZIP} -9nf ${out}
    DEPENDS ${source} VERBATIM)
  set(vexa_deb_gz ${vexa_deb_gz} ${out}.gz PARENT_SCOPE)
endfunction()
vexa_deb_gzip(${PROJECT_SOURCE_DIR}/CHANGELOG.md changelog)
vexa_deb_gzip(${vexa_deb_dir}/changelog.Debian changelog.Debian)
if(NOT VEXA_MAN_PAGES)
  message(FATAL_ERROR "VEXA_DEBIAN: the tools' manual pages need help2man")
endif()
foreach(page IN LISTS VEXA_MAN_PAGES)
  get_filename_component(name ${page} NAME)
  vexa_deb_gzip(${page} ${name})
endforeach()
add_custom_target(vexa_debian_files ALL DEPENDS ${vexa_deb_gz})

foreach(entry IN LISTS vexa_deb_packages)
  list(GET entry 0 component)
  list(GET entry 1 package)
  install(FILES ${vexa_deb_dir}/copyright ${vexa_deb_dir}/gz/changelog.gz ${vexa_deb_dir}/gz/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
endforeach()
foreach(page IN LISTS VEXA_MAN_PAGES)
  get_filename_component(name ${page} NAME)
  install(FILES ${vexa_deb_dir}/gz/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tools)
endforeach()

# The library's symbols file, from the exports of the linked library (every one since this
# release), and the trigger that runs ldconfig once for all packages installed together.
set(vexa_deb_control ${vexa_deb_dir}/control-${vexa_deb_runtime})
file(WRITE ${vexa_deb_control}/triggers "activate-noawait ldconfig\n")
add_custom_command(TARGET vexa POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:vexa> -DNM=${CMAKE_NM} -DSONAME=$<TARGET_SONAME_FILE_NAME:vexa>
    -DPACKAGE=${vexa_deb_runtime} -DVERSION=${PROJECT_VERSION} -DOUT=${vexa_deb_control}/symbols
    -P ${CMAKE_CURRENT_LIST_DIR}/debian_symbols.cmake
  VERBATIM)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development Tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${vexa_deb_revision})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VEXA_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)  # (only libvexa0 has a shared library)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The tools' libvexa.so.0 is this build's (it belongs to no installed package): dpkg-shlibdeps
# finds it here and leaves it to the Depends given below; everything else it computes.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${vexa_deb_control}/triggers ${vexa_deb_control}/symbols)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "driver library for the Vexa interface card
The shared library through which applications drive the Vexa interface card, a
PCI card buffering the sample stream of a QV7200 laser range sensor, and talk
to the sensor over RS-232. This build carries the simulated card and sensor,
so that programs can be run and tested without the hardware.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${vexa_deb_runtime} (= ${vexa_deb_version})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "driver library for the Vexa interface card (development files)
The C headers of the vexa library (vexa.h, and vexa_sim.h for the simulated
card), the libvexa.so link, the CMake package (find_package(vexa) gives
vexa::vexa), the pkg-config file vexa.pc, the
documentation and the examples.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION science)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${vexa_deb_runtime} (>= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "tools for the Vexa interface card and its QV7200 sensor
vexa-scan acquires a calibrated scan and writes it as CSV, PLY and SVG, with a
live view in the browser; vexa-cardcheck opens a card and reads its firmware
word; vexa-mklookup writes the simulated sensor's lookup file, which the
package carries. Built with the simulated card and sensor.")
