# Builds the release packages from a clean set of build trees:
#   cmake [-DOUT=<dir>] [-DJOBS=<n>] [-DPYTHON=<python3>] -P cmake/release.cmake      (options before -P)
# OUT (default build-release/ in the source tree) receives the build trees and, in packages/:
#   vexa-<version>-win32.zip   the Windows SDK for x86 (driver DLL, simulator DLL, both import libraries)
#   vexa-<version>-win64.zip   the same for x64
#   vexa-<version>-Linux.tar.gz   the native library and tools
#   libvexa0_, libvexa-dev_ and vexa-tools_<version>-<revision>_<arch>.deb   Debian's packages
#   vexa-<version>[+simulator]-py3-none-<platform>.whl   the Python wheels (cmake/release_wheels.cmake)
# Needs what the builds need (g++, the MinGW-w64 cross compiler, llvm-dlltool), CPack, help2man for
# the manual pages, and for the Debian packages dpkg-dev and lintian; then lists each package and checks its layout: every file
# a user needs, nothing of the tests; lintian may warn but must report no error.
cmake_minimum_required(VERSION 3.25)

get_filename_component(source ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
if(NOT OUT)
  set(OUT ${source}/build-release)
endif()
get_filename_component(OUT ${OUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
set(packages ${OUT}/packages)
if(NOT PYTHON)
  set(PYTHON /usr/bin/python3)  # the system's, whose setuptools and wheel build the wheels
endif()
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

# Configures and builds one tree: Release, no tests, tools built (vexa-scan with its live view,
# on Linux and Windows alike), warnings as errors.
function(build dir)
  file(REMOVE_RECURSE ${dir})
  run(${CMAKE_COMMAND} -S ${source} -B ${dir} -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_BUILD_TESTS=OFF
    -DVEXA_BUILD_TOOLS=ON -DVEXA_REQUIRE_LIVE_VIEW=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON ${ARGN})
  run(${CMAKE_COMMAND} --build ${dir} ${parallel})
endfunction()

# CPack works in the build tree (its _CPack_Packages/ stays there) and leaves only the
# package in packages/.
function(cpack dir)
  foreach(generator IN LISTS ARGN)
    run(${CMAKE_COMMAND} -E chdir ${dir} cpack -G ${generator} -B ${dir}/cpack)
    file(GLOB made LIST_DIRECTORIES false ${dir}/cpack/*)
    file(COPY ${made} DESTINATION ${packages})
    file(REMOVE ${made})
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

# The Windows binaries of a zip as shipped: every .dll and .exe stripped (no .debug_* section),
# with its debug file beside it (.debug/NAME.debug, named by its .gnu_debuglink), and a version
# resource that names the company and the copyright (as strings -el finds them). The zip stays
# unpacked in check-windows/<its name>/, where the wheels take its DLLs.
function(check_windows_binaries zip)
  get_filename_component(top ${zip} NAME_WLE)
  set(unpacked ${OUT}/check-windows)
  file(REMOVE_RECURSE ${unpacked}/${top})
  file(ARCHIVE_EXTRACT INPUT ${zip} DESTINATION ${unpacked})
  set(dir ${unpacked}/${top})
  file(GLOB_RECURSE binaries LIST_DIRECTORIES false ${dir}/*.dll ${dir}/*.exe)
  list(FILTER binaries EXCLUDE REGEX "/\\.debug/")
  if(NOT binaries)
    message(FATAL_ERROR "release: ${zip} holds no Windows binaries")
  endif()
  foreach(binary IN LISTS binaries)
    file(RELATIVE_PATH shown ${unpacked} ${binary})
    execute_process(COMMAND objdump -h ${binary} OUTPUT_VARIABLE sections COMMAND_ERROR_IS_FATAL ANY)
    get_filename_component(name ${binary} NAME)
    get_filename_component(bin ${binary} DIRECTORY)
    if(sections MATCHES " \\.debug_")
      message(FATAL_ERROR "release: ${shown} is not stripped")
    elseif(NOT sections MATCHES " \\.gnu_debuglink " OR NOT EXISTS ${bin}/.debug/${name}.debug)
      message(FATAL_ERROR "release: ${shown} has no debug file linked beside it (.debug/${name}.debug)")
    endif()
    execute_process(COMMAND objdump -h ${bin}/.debug/${name}.debug OUTPUT_VARIABLE debug_sections COMMAND_ERROR_IS_FATAL ANY)
    if(NOT debug_sections MATCHES " \\.debug_info ")
      message(FATAL_ERROR "release: the debug file of ${shown} holds no debug information")
    endif()
    execute_process(COMMAND strings -el ${binary} OUTPUT_VARIABLE texts COMMAND_ERROR_IS_FATAL ANY)
    if(NOT texts MATCHES "CompanyName\n[^\n]+\n" OR NOT texts MATCHES "LegalCopyright\nCopyright ")
      message(FATAL_ERROR "release: the version resource of ${shown} lacks CompanyName or LegalCopyright")
    endif()
    file(SIZE ${binary} size)
    file(SIZE ${bin}/.debug/${name}.debug debug_size)
    message(STATUS "release: ${shown}: ${size} bytes, stripped; debug file ${debug_size} bytes")
  endforeach()
endfunction()

file(READ ${source}/CMakeLists.txt top)
if(NOT top MATCHES "project\\(vexa VERSION ([0-9.]+)")
  message(FATAL_ERROR "release: no project version in ${source}/CMakeLists.txt")
endif()
set(version ${CMAKE_MATCH_1})
file(REMOVE_RECURSE ${packages})

build(${OUT}/linux)
cpack(${OUT}/linux TGZ)
build(${OUT}/debian -DCMAKE_INSTALL_PREFIX=/usr -DVEXA_DEBIAN=ON)
cpack(${OUT}/debian DEB)

# The Windows SDK, one zip per architecture: win32 (x86, MinGW's i686) and win64 (x64, x86_64).
# Their binaries carry full debug information (-g changes no generated code), which the
# installation splits off into their debug files (cmake/windows_debug_files.cmake).
foreach(windows IN ITEMS "win32;i686" "win64;x86_64")
  list(GET windows 0 name)
  list(GET windows 1 processor)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${source}/cmake/mingw-${processor}.cmake)
  set(toolchain ${toolchain} -DVEXA_MAN_PAGES_DIR=${OUT}/linux/man)  # (help2man reads the native tools)
  set(toolchain ${toolchain} "-DCMAKE_C_FLAGS_RELEASE=-O3 -DNDEBUG -g" "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -DNDEBUG -g")
  build(${OUT}/${name}-simulator ${toolchain} -DVEXA_SIMULATOR=ON)
  build(${OUT}/${name} ${toolchain} -DVEXA_SIMULATOR=OFF -DVEXA_PACKAGE_SIMULATOR_BUILD=${OUT}/${name}-simulator)
  cpack(${OUT}/${name} ZIP)
endforeach()

set(docs README.md architecture.md simulator.md)
set(windows bin/vexa.dll bin/vexa-scan.exe bin/vexa-cardcheck.exe bin/.debug/vexa.dll.debug
  bin/simulator/.debug/vexa.dll.debug
  bin/simulator/vexa.dll bin/simulator/vexa-scan.exe bin/simulator/vexa-cardcheck.exe bin/simulator/vexa-mklookup.exe
  bin/simulator/qv7200-sim.lut lib/vexa.lib lib/libvexa.dll.a lib/simulator/vexa.lib lib/simulator/libvexa.dll.a
  lib/cmake/vexa/vexaConfig.cmake lib/pkgconfig/vexa.pc include/vexa.h include/vexa_sim.h
  share/vexa/qv7200-sim.lut examples/acquire.c examples/CMakeLists.txt README-SDK.txt LICENSE CHANGELOG.md
  share/man/man1/vexa-scan.1 share/man/man1/vexa-cardcheck.1 share/man/man1/vexa-mklookup.1)
list(TRANSFORM docs PREPEND docs/ OUTPUT_VARIABLE windows_docs)
foreach(name win32 win64)
  check_package(${packages}/vexa-${version}-${name}.zip ${windows} ${windows_docs})
  check_windows_binaries(${packages}/vexa-${version}-${name}.zip)
endforeach()

set(man share/man/man1/vexa-scan.1 share/man/man1/vexa-cardcheck.1 share/man/man1/vexa-mklookup.1)
set(linux bin/vexa-scan bin/vexa-cardcheck bin/vexa-mklookup lib/libvexa.so lib/libvexa.so.${version}
  lib/cmake/vexa/vexaConfig.cmake lib/pkgconfig/vexa.pc include/vexa.h include/vexa_sim.h share/vexa/qv7200-sim.lut
  share/doc/vexa/examples/acquire.c share/doc/vexa/LICENSE share/doc/vexa/CHANGELOG.md ${man})
list(TRANSFORM docs PREPEND share/doc/vexa/ OUTPUT_VARIABLE linux_docs)
check_package(${packages}/vexa-${version}-Linux.tar.gz ${linux} ${linux_docs})

# Debian's packages: each file where Debian puts it, each package with its copyright and changelogs.
execute_process(COMMAND dpkg-architecture -qDEB_HOST_MULTIARCH OUTPUT_VARIABLE multiarch
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(libdir usr/lib/${multiarch})
string(REGEX MATCH "^[0-9]+" major ${version})
set(deb_libvexa${major} ${libdir}/libvexa.so.${major} ${libdir}/libvexa.so.${version})
set(deb_libvexa-dev usr/include/vexa.h usr/include/vexa_sim.h ${libdir}/libvexa.so ${libdir}/cmake/vexa/vexaConfig.cmake
  ${libdir}/pkgconfig/vexa.pc usr/share/doc/libvexa-dev/examples/acquire.c)
list(TRANSFORM docs PREPEND usr/share/doc/libvexa-dev/ OUTPUT_VARIABLE dev_docs)
list(APPEND deb_libvexa-dev ${dev_docs})
set(deb_vexa-tools usr/bin/vexa-scan usr/bin/vexa-cardcheck usr/bin/vexa-mklookup usr/share/vexa/qv7200-sim.lut)
foreach(page IN LISTS man)
  list(APPEND deb_vexa-tools usr/${page}.gz)
endforeach()
set(debs "")
foreach(package libvexa${major} libvexa-dev vexa-tools)
  file(GLOB deb ${packages}/${package}_${version}-*_*.deb)
  if(NOT deb)
    message(FATAL_ERROR "release: no ${package}_${version}-<revision>_<arch>.deb in ${packages}")
  endif()
  check_package(${deb} ${deb_${package}} usr/share/doc/${package}/copyright usr/share/doc/${package}/changelog.gz
    usr/share/doc/${package}/changelog.Debian.gz)
  list(APPEND debs ${deb})
endforeach()
find_program(LINTIAN lintian REQUIRED)
execute_process(COMMAND ${LINTIAN} --tag-display-limit 0 ${debs} OUTPUT_VARIABLE lintian_out ERROR_VARIABLE lintian_err)
message(STATUS "release: lintian\n${lintian_out}")
if(lintian_out MATCHES "(^|\n)E: " OR NOT lintian_err MATCHES "^(running with root privileges is not recommended!\n)?$")
  message(FATAL_ERROR "release: lintian reports errors on the Debian packages:\n${lintian_out}${lintian_err}")
endif()

# The wheels: the Linux one of the native build, the Windows ones of each zip's (stripped) DLLs,
# the zip's architecture by Python's name for the platform: win32 (x86), win_amd64 (x64).
include(${CMAKE_CURRENT_LIST_DIR}/release_wheels.cmake)
file(GLOB linux_library ${OUT}/linux/libvexa.so.${version})
set(stripped ${OUT}/wheel-libvexa.so)
run(strip --strip-unneeded -o ${stripped} ${linux_library})
build_wheel(linux_x86_64 ${stripped} libvexa.so)
test_linux_wheel(${packages}/vexa-${version}-py3-none-linux_x86_64.whl)
foreach(windows IN ITEMS "win32;win32" "win64;win_amd64")
  list(GET windows 0 name)
  list(GET windows 1 platform)
  set(sdk ${OUT}/check-windows/vexa-${version}-${name})
  build_wheel(${platform} ${sdk}/bin/vexa.dll vexa.dll)
  build_wheel(${platform} ${sdk}/bin/simulator/vexa.dll vexa.dll simulator)
endforeach()

# Packages only: nothing of CPack's or of the wheels' work is left beside them.
file(GLOB left LIST_DIRECTORIES true ${packages}/*)
file(GLOB made LIST_DIRECTORIES false ${packages}/*)
list(REMOVE_ITEM left ${made})
if(left)
  message(FATAL_ERROR "release: ${packages} holds more than packages: ${left}")
endif()
string(JOIN "\n  " made ${made})
message(STATUS "release: packages\n  ${made}")
