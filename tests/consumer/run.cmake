# Installs the build into a fresh prefix, then builds the consumer against it and runs it:
# through find_package(vexa), and (native builds) through pkg-config with the plain compiler.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... [-DTOOLCHAIN=...]
#         [-DEMULATOR=...] -DC_COMPILER=... -DSIMULATOR=ON|OFF -P run.cmake
# With -DPREFIX=<dir> instead of BUILD_DIR, the package already installed there is used (the
# unpacked .deb, say).
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_ok output what)
  if(NOT output MATCHES "vexa consumer: ok")
    message(FATAL_ERROR "${what} did not answer ok: ${output}")
  endif()
  message(STATUS "${what}: ok")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
if(PREFIX)
  set(prefix ${PREFIX})
else()
  set(prefix ${WORK_DIR}/prefix)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
endif()

file(GLOB_RECURSE config ${prefix}/*/vexaConfig.cmake)
if(NOT config)
  message(FATAL_ERROR "no vexaConfig.cmake installed under ${prefix}")
endif()
get_filename_component(config_dir "${config}" DIRECTORY)

# find_package(vexa) and vexa::vexa.
set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/cmake -G "${GENERATOR}" -Dvexa_DIR=${config_dir}
  -DCMAKE_C_COMPILER=${C_COMPILER})
if(TOOLCHAIN)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
run(${configure})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake)
file(GLOB program ${WORK_DIR}/cmake/vexa_consumer ${WORK_DIR}/cmake/vexa_consumer.exe)
run(${EMULATOR} ${program})
expect_ok("${run_output}" "find_package(vexa) consumer")

# pkg-config: the plain compiler with the flags the .pc file gives.
if(NOT TOOLCHAIN)
  file(GLOB_RECURSE pc ${prefix}/*/vexa.pc)
  get_filename_component(pc_dir "${pc}" DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  run(pkg-config --cflags --libs vexa)
  separate_arguments(flags UNIX_COMMAND "${run_output}")
  set(defines "")
  if(SIMULATOR)
    set(defines -DCONSUMER_HAS_SIMULATOR)
  endif()
  run(${C_COMPILER} -std=c99 -pedantic-errors -Wall -Wextra -Werror ${defines} ${SOURCE_DIR}/consumer.c ${flags}
    -o ${WORK_DIR}/consumer_pc)
  run(pkg-config --variable=libdir vexa)
  string(STRIP "${run_output}" libdir)
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK_DIR}/consumer_pc)
  expect_ok("${run_output}" "pkg-config consumer")
endif()
