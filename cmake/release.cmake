# Builds the release packages from a clean set of build trees:
#   cmake [-DOUT=<dir>] [-DJOBS=<n>] -P cmake/release.cmake      (options before -P)
# OUT (default build-release/ in the source tree) receives the build trees and, in packages/:
#   vexa-<version>-win32.zip   the Windows SDK (driver DLL, simulator DLL, both import libraries)
#   vexa-<version>-Linux.tar.gz and vexa_<version>_<arch>.deb   the native library and tools
# Needs what the builds need (g++, the MinGW-w64 cross compiler, llvm-dlltool) and CPack; then
# lists each package and checks its layout: every file an SDK user needs, nothing of the tests.
cmake_minimum_required(VERSION 3.25)

get_filename_component(source ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
if(NOT OUT)
  set(OUT ${source}/build-release)
endif()
get_filename_component(OUT ${OUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
set(packages ${OUT}/packages)
set(parallel "")
if(JOBS)
  set(parallel -j ${JOBS})
endif()

function(run)
  string(JOIN " " command ${ARGN})
  message(STATUS "release: ${command}")
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "release: failed (${rc}): ${command}")
  endif()
endfunction()

# Configures and builds one tree: Release, no tests, tools built, warnings as errors.
function(build dir)
  file(REMOVE_RECURSE ${dir})
  run(${CMAKE_COMMAND} -S ${source} -B ${dir} -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_BUILD_TESTS=OFF
    -DVEXA_BUILD_TOOLS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON ${ARGN})
  run(${CMAKE_COMMAND} --build ${dir} ${parallel})
endfunction()

function(cpack dir)
  foreach(generator IN LISTS ARGN)
    run(${CMAKE_COMMAND} -E chdir ${dir} cpack -G ${generator} -B ${packages})
  endforeach()
endfunction()

# Lists an archive's files (paths relative to its top directory, or to / for a .deb).
function(package_files out file)
  if(file MATCHES "\\.deb$")
    execute_process(COMMAND dpkg-deb -c ${file} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
    set(entry "^[^ ]+ +[^ ]+ +[0-9]+ [^ ]+ [^ ]+ \\./(.*)$")  # mode owner size date time ./path
  else()
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${file} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
    set(entry "^[^/]+/(.*)$")  # top directory/path
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "release: cannot list ${file}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(files "")
  foreach(line IN LISTS lines)
    if(line MATCHES "${entry}")
      string(REGEX REPLACE " -> .*" "" path "${CMAKE_MATCH_1}")
      if(NOT path STREQUAL "" AND NOT path MATCHES "/$")
        list(APPEND files "${path}")
      endif()
    endif()
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

function(check_package file)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "release: ${file} was not made")
  endif()
  package_files(files ${file})
  foreach(required IN LISTS ARGN)
    if(NOT required IN_LIST files)
      string(JOIN "\n  " listing ${files})
      message(FATAL_ERROR "release: ${file} lacks ${required}; it holds:\n  ${listing}")
    endif()
  endforeach()
  set(test_files ${files})
  list(FILTER test_files INCLUDE REGEX "(^|/)(tests?|driver|googletest|gtest|gmock)(/|$)|_tests?(\\.exe)?$|gtest|gmock")
  if(test_files)
    message(FATAL_ERROR "release: ${file} holds files of the tests: ${test_files}")
  endif()
  list(LENGTH files n)
  message(STATUS "release: ${file}: ${n} files, layout checked")
endfunction()

file(READ ${source}/CMakeLists.txt top)
if(NOT top MATCHES "project\\(vexa VERSION ([0-9.]+)")
  message(FATAL_ERROR "release: no project version in ${source}/CMakeLists.txt")
endif()
set(version ${CMAKE_MATCH_1})
file(REMOVE_RECURSE ${packages})

build(${OUT}/linux)
cpack(${OUT}/linux TGZ DEB)

set(toolchain -DCMAKE_TOOLCHAIN_FILE=${source}/cmake/mingw-i686.cmake)
build(${OUT}/win32-simulator ${toolchain} -DVEXA_SIMULATOR=ON)
build(${OUT}/win32 ${toolchain} -DVEXA_SIMULATOR=OFF -DVEXA_PACKAGE_SIMULATOR_BUILD=${OUT}/win32-simulator)
cpack(${OUT}/win32 ZIP)

set(docs README.md architecture.md simulator.md)
set(windows bin/vexa.dll bin/vexa-scan.exe bin/vexa-cardcheck.exe
  bin/simulator/vexa.dll bin/simulator/vexa-scan.exe bin/simulator/vexa-cardcheck.exe bin/simulator/vexa-mklookup.exe
  bin/simulator/qv7200-sim.lut lib/vexa.lib lib/libvexa.dll.a lib/simulator/vexa.lib lib/simulator/libvexa.dll.a
  lib/cmake/vexa/vexaConfig.cmake lib/pkgconfig/vexa.pc include/vexa.h include/vexa_sim.h
  share/vexa/qv7200-sim.lut examples/acquire.c examples/CMakeLists.txt)
list(TRANSFORM docs PREPEND docs/ OUTPUT_VARIABLE windows_docs)
check_package(${packages}/vexa-${version}-win32.zip ${windows} ${windows_docs})

set(linux bin/vexa-scan bin/vexa-cardcheck bin/vexa-mklookup lib/libvexa.so lib/libvexa.so.${version}
  lib/cmake/vexa/vexaConfig.cmake lib/pkgconfig/vexa.pc include/vexa.h include/vexa_sim.h share/vexa/qv7200-sim.lut
  share/doc/vexa/examples/acquire.c)
list(TRANSFORM docs PREPEND share/doc/vexa/ OUTPUT_VARIABLE linux_docs)
check_package(${packages}/vexa-${version}-Linux.tar.gz ${linux} ${linux_docs})
list(TRANSFORM linux PREPEND usr/ OUTPUT_VARIABLE deb)
list(TRANSFORM linux_docs PREPEND usr/ OUTPUT_VARIABLE deb_docs)
file(GLOB debs ${packages}/vexa_${version}_*.deb)
if(NOT debs)
  message(FATAL_ERROR "release: no vexa_${version}_<arch>.deb in ${packages}")
endif()
check_package(${debs} ${deb} ${deb_docs})

file(GLOB made ${packages}/vexa*)
string(JOIN "\n  " made ${made})
message(STATUS "release: packages\n  ${made}")
