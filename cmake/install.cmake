# Installation: the shared library (vexa.dll with its import library vexa.lib on Windows), the
# public headers, a CMake package (find_package(vexa) gives vexa::vexa) and a pkg-config file.
# The static library of the tests is not installed. Each rule belongs to a component, which
# Debian's packages follow (cmake/debian.cmake): Runtime (the library itself), Development
# (headers, link, CMake package, pkg-config file, documentation) and Tools.
include(CMakePackageConfigHelpers)

set(vexa_public_headers include/vexa.h)
if(VEXA_SIMULATOR)
  list(APPEND vexa_public_headers include/vexa_sim.h)
endif()

install(TARGETS vexa EXPORT vexaTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
install(FILES ${vexa_public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

# vexa::vexa_sim names the library with the simulated card, for a user's tests that link it by
# name: in a build with the simulator, the library itself (an interface target over it, exported
# beside it); the Windows SDK carries it as a DLL of its own (package.cmake), which the package's
# configuration file declares (VEXA_PACKAGE_SIMULATOR_DLL).
if(VEXA_SIMULATOR)
  add_library(vexa_with_simulator INTERFACE)
  add_library(vexa::vexa_sim ALIAS vexa_with_simulator)
  target_link_libraries(vexa_with_simulator INTERFACE vexa)
  set_target_properties(vexa_with_simulator PROPERTIES EXPORT_NAME vexa_sim)
  install(TARGETS vexa_with_simulator EXPORT vexaTargets COMPONENT Development)
endif()
set(VEXA_PACKAGE_SIMULATOR_DLL OFF)
if(WIN32 AND NOT VEXA_SIMULATOR AND VEXA_PACKAGE_SIMULATOR_BUILD)
  set(VEXA_PACKAGE_SIMULATOR_DLL ON)
endif()
set(VEXA_SIMULATOR_BINDIR ${CMAKE_INSTALL_BINDIR}/simulator)
set(VEXA_SIMULATOR_LIBDIR ${CMAKE_INSTALL_LIBDIR}/simulator)
set(VEXA_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})

set(vexa_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vexa)
install(EXPORT vexaTargets NAMESPACE vexa:: DESTINATION ${vexa_cmake_dir} COMPONENT Development)
configure_package_config_file(cmake/vexaConfig.cmake.in ${PROJECT_BINARY_DIR}/vexaConfig.cmake
  INSTALL_DESTINATION ${vexa_cmake_dir} PATH_VARS VEXA_SIMULATOR_BINDIR VEXA_SIMULATOR_LIBDIR VEXA_INCLUDEDIR)
# The version file, with the architecture's check of cmake/vexaConfigArchitecture.cmake.in after
# CMake's own: the Windows packages are one per architecture (win32 for x86, win64 for x64).
math(EXPR VEXA_PACKAGE_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VEXA_PACKAGE_ARCHITECTURE "x64 (64-bit Windows)")
  set(VEXA_PACKAGE_OTHER "the x86 package vexa-${PROJECT_VERSION}-win32")
elseif(WIN32)
  set(VEXA_PACKAGE_ARCHITECTURE "x86 (32-bit Windows)")
  set(VEXA_PACKAGE_OTHER "the x64 package vexa-${PROJECT_VERSION}-win64")
else()
  set(VEXA_PACKAGE_ARCHITECTURE "${VEXA_PACKAGE_BITS}-bit")
  set(VEXA_PACKAGE_OTHER "a build of vexa of that size")
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vexaConfigVersion-basic.cmake COMPATIBILITY SameMajorVersion)
configure_file(cmake/vexaConfigArchitecture.cmake.in ${PROJECT_BINARY_DIR}/vexaConfigArchitecture.cmake @ONLY)
file(READ ${PROJECT_BINARY_DIR}/vexaConfigVersion-basic.cmake vexa_version_check)
file(READ ${PROJECT_BINARY_DIR}/vexaConfigArchitecture.cmake vexa_architecture_check)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/vexaConfigVersion.cmake
  CONTENT "${vexa_version_check}${vexa_architecture_check}" @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vexaConfig.cmake ${PROJECT_BINARY_DIR}/vexaConfigVersion.cmake
  DESTINATION ${vexa_cmake_dir} COMPONENT Development)

# The pkg-config file finds the prefix from its own place, so that it holds wherever the package
# is installed (cmake --install --prefix).
set(vexa_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH vexa_pc_to_prefix /prefix/${vexa_pc_dir} /prefix)
string(REGEX REPLACE "/$" "" vexa_pc_to_prefix "${vexa_pc_to_prefix}")
configure_file(cmake/vexa.pc.in ${PROJECT_BINARY_DIR}/vexa.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vexa.pc DESTINATION ${vexa_pc_dir} COMPONENT Development)
