# GoogleTest for the test programs of tests/ and tools/, included before either.
# GoogleTest: the installed package where there is one, else built from its sources
# (VEXA_GTEST_SOURCE_DIR, Debian's /usr/src/googletest), as in the Windows builds, whose sysroot
# has no package.
find_package(GTest CONFIG QUIET GLOBAL)
if(GTest_FOUND)
  message(STATUS "GoogleTest: the installed package ${GTest_DIR}")
else()
  message(STATUS "GoogleTest: built from ${VEXA_GTEST_SOURCE_DIR}")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${VEXA_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock gmock_main)
    if(TARGET ${t})
      set_target_properties(${t} PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
    endif()
  endforeach()
endif()
include(GoogleTest)
