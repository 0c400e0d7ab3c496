# Installation: the shared library (vexa.dll with its import library vexa.lib on Windows), the
# public headers, a CMake package (find_package(vexa) gives vexa::vexa) and a pkg-config file.
# The static library of the tests is not installed.
include(CMakePackageConfigHelpers)

set(vexa_public_headers include/vexa.h)
if(VEXA_SIMULATOR)
  list(APPEND vexa_public_headers include/vexa_sim.h)
endif()

install(TARGETS vexa EXPORT vexaTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${vexa_public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(vexa_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vexa)
install(EXPORT vexaTargets NAMESPACE vexa:: DESTINATION ${vexa_cmake_dir})
configure_package_config_file(cmake/vexaConfig.cmake.in ${PROJECT_BINARY_DIR}/vexaConfig.cmake
  INSTALL_DESTINATION ${vexa_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vexaConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vexaConfig.cmake ${PROJECT_BINARY_DIR}/vexaConfigVersion.cmake
  DESTINATION ${vexa_cmake_dir})

# The pkg-config file finds the prefix from its own place, so that it holds wherever the package
# is installed (cmake --install --prefix).
set(vexa_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH vexa_pc_to_prefix /prefix/${vexa_pc_dir} /prefix)
string(REGEX REPLACE "/$" "" vexa_pc_to_prefix "${vexa_pc_to_prefix}")
configure_file(cmake/vexa.pc.in ${PROJECT_BINARY_DIR}/vexa.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vexa.pc DESTINATION ${vexa_pc_dir})
