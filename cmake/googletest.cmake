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

# Every GoogleTest case becomes a ctest entry of its own, listed when ctest runs (so that the
# Windows builds list theirs under Wine, with the environment of the test run), with the test
# environment of vexa_isolate_tests() (its own namespace among it) and the ENVIRONMENT given
# (generator expressions allowed). LOCK names a resource the entries hold while they run (none
# when empty); FILTER selects the cases (a --gtest_filter pattern).
function(vexa_discover_tests target name)
  cmake_parse_arguments(arg "" "LOCK;FILTER" "ENVIRONMENT" ${ARGN})
  set(list ${target}_${name}_tests)
  set(filter "")
  if(arg_FILTER)
    set(filter TEST_FILTER "${arg_FILTER}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300 TEST_LIST ${list} ${filter})
  # The cases are known only when ctest runs: their properties are set by a file that ctest
  # reads after the list of cases, each case's namespace made there as vexa_isolate_tests() makes it.
  set(environment ${VEXA_TEST_ENVIRONMENT} ${arg_ENVIRONMENT})
  if(environment)
    set(environment "${environment};")
  endif()
  set(lock "")
  if(arg_LOCK)
    set(lock " RESOURCE_LOCK ${arg_LOCK}")
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${list}_properties.cmake)
  file(GENERATE OUTPUT ${file} CONTENT "foreach(test IN LISTS ${list})
  string(MD5 hash \"\${test}\")
  string(SUBSTRING \"\${hash}\" 0 16 hash)
  set_tests_properties(\"\${test}\" PROPERTIES
    ENVIRONMENT \"${environment}VEXA_OBJECT_NAMESPACE=${VEXA_TEST_NAMESPACE}_\${hash}\"${lock})
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
