# The library's layers, each an OBJECT library of its folder's sources with the layers it uses
# declared, lowest first:
#
#   vexa_api          src/api/     the C boundary and the calibration's shared facts (headers)
#   vexa_host         src/host/    the seam to the operating system and the build's backend
#     vexa_host_file                 its file module alone (regular files), which it includes
#   vexa_board        src/board/   board table, card lock, driver requests, card open and close
#   vexa_serial       src/serial/  port record, port set-up, reads and writes
#   vexa_acquisition  src/acquisition/  controls, sample transfer, counter set-ups, calibration
#   vexa_timing       src/timing/  sample period, resolution code, dividers, sensor commands
#   vexa_range        src/range/   combination, lookup file, range correction, conversion
#     vexa_range_reader              its number reader of the lookup file alone, which it includes
#   vexa_sim          sim/         the simulated card, scanner and sensor (VEXA_SIMULATOR)
#
# Each layer may include the headers of its own folder, of the layers it uses (directly or not)
# and of src/api/: the folders it may include are written to layer_includes.txt of the build
# tree, which the test layer-includes holds every include of src/ and sim/ to
# (cmake/check_layer_includes.cmake), so that a layer reaching for another's header at compile
# time, an inline function of it for instance, fails as one calling into it fails to link.
#
# The shared library and the tests' static library hold the objects of every layer, as one
# library. Each layer is also linked on its own with the layers it uses into a shared library
# of the build tree that allows no undefined symbol (vexa_link_check_<layer>, part of every
# build): a layer that calls into one it does not declare fails to link there. The two parts
# with a target of their own are what a tool may link beside the shared library, which exports
# nothing of them.

find_package(Threads REQUIRED)

add_library(vexa_api INTERFACE)
target_include_directories(vexa_api INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>)

set(VEXA_LAYERS "")

# vexa_layer(<name> SOURCES <files...> USES <layers...>)
function(vexa_layer name)
  cmake_parse_arguments(arg "" "" "SOURCES;USES" ${ARGN})
  add_library(${name} OBJECT ${arg_SOURCES})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE VEXA_BUILD $<$<BOOL:${VEXA_SIMULATOR}>:VEXA_SIMULATOR>)
  target_link_libraries(${name} PUBLIC vexa_api ${arg_USES})
  # The layer and everything it uses, directly or not: what its link check links.
  set(closure ${name})
  foreach(used ${arg_USES})
    get_property(more GLOBAL PROPERTY vexa_layer_closure_${used})
    list(APPEND closure ${more})
  endforeach()
  list(REMOVE_DUPLICATES closure)
  set_property(GLOBAL PROPERTY vexa_layer_closure_${name} ${closure})
  # The folder of the layer's sources (src/<folder> or sim), and the folders its closure has.
  list(GET arg_SOURCES 0 first)
  get_filename_component(folder "${first}" ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
  get_filename_component(folder "${folder}" DIRECTORY)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${folder})
  set_property(GLOBAL PROPERTY vexa_layer_folder_${name} ${folder})
  set(allowed api)
  foreach(layer ${closure})
    get_property(path GLOBAL PROPERTY vexa_layer_folder_${layer})
    get_filename_component(top "${path}" NAME)
    list(APPEND allowed ${top})
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  string(REPLACE ";" "," allowed "${allowed}")
  set_property(GLOBAL APPEND PROPERTY vexa_layer_includes "${folder}:${allowed}")
  set(objects "")
  foreach(layer ${closure})
    list(APPEND objects $<TARGET_OBJECTS:${layer}>)
  endforeach()
  add_library(vexa_link_check_${name} SHARED ${objects})
  set_target_properties(vexa_link_check_${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/link-checks
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/link-checks ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/link-checks)
  target_link_libraries(vexa_link_check_${name} PRIVATE Threads::Threads)
  if(NOT WIN32)
    target_link_libraries(vexa_link_check_${name} PRIVATE rt)
    target_link_options(vexa_link_check_${name} PRIVATE -Wl,--no-undefined)
  endif()
  set(VEXA_LAYERS ${VEXA_LAYERS} ${name} PARENT_SCOPE)
endfunction()

set(host_sources src/host/host.cpp src/host/comm_device.cpp src/host/control_device.cpp src/host/memory.cpp)
if(WIN32)
  set(backend win32)
  file(GLOB backend_sources CONFIGURE_DEPENDS src/host/win32_*.cpp)
  # The DLL's entry point belongs to the DLL alone, not to the static library of the tests.
  list(FILTER backend_sources EXCLUDE REGEX "/win32_dllmain\\.cpp$")
else()
  set(backend posix)
  file(GLOB backend_sources CONFIGURE_DEPENDS src/host/posix_*.cpp)
endif()
# The host's file module (host/file.h) is a part of its own, which the rest of the host layer
# includes: the tools read the lookup file with it and the lookup reader, linked in beside the
# shared library, which exports neither.
list(FILTER backend_sources EXCLUDE REGEX "/${backend}_file\\.cpp$")
vexa_layer(vexa_host_file SOURCES src/host/${backend}_file.cpp)
vexa_layer(vexa_host SOURCES ${host_sources} ${backend_sources} USES vexa_host_file)
target_link_libraries(vexa_host PUBLIC Threads::Threads)
if(NOT WIN32)
  target_link_libraries(vexa_host PUBLIC rt)
endif()

file(GLOB board_sources CONFIGURE_DEPENDS src/board/*.cpp)
vexa_layer(vexa_board SOURCES ${board_sources} USES vexa_host)
file(GLOB serial_sources CONFIGURE_DEPENDS src/serial/*.cpp)
vexa_layer(vexa_serial SOURCES ${serial_sources} USES vexa_host)
file(GLOB acquisition_sources CONFIGURE_DEPENDS src/acquisition/*.cpp)
vexa_layer(vexa_acquisition SOURCES ${acquisition_sources} USES vexa_board)
file(GLOB timing_sources CONFIGURE_DEPENDS src/timing/*.cpp)
vexa_layer(vexa_timing SOURCES ${timing_sources} USES vexa_acquisition vexa_serial)
# The lookup file's number reader is a part of its own of the range layer, for the same reason
# as the host's file module.
vexa_layer(vexa_range_reader SOURCES src/range/lookup_reader.cpp USES vexa_host_file)
file(GLOB range_sources CONFIGURE_DEPENDS src/range/*.cpp)
list(FILTER range_sources EXCLUDE REGEX "/lookup_reader\\.cpp$")
vexa_layer(vexa_range SOURCES ${range_sources} USES vexa_board vexa_range_reader)
# The AVX2 kernel inlines the target-neutral templates of the temperature polynomial with vectors
# of doubles; GCC warns that a call passing such vectors would change the ABI outside AVX code,
# though none is left after inlining (every one of them is always inlined).
set_source_files_properties(src/range/convert_avx2.cpp PROPERTIES COMPILE_OPTIONS -Wno-psabi)
if(VEXA_SIMULATOR)
  file(GLOB sim_sources CONFIGURE_DEPENDS sim/*.cpp)
  vexa_layer(vexa_sim SOURCES ${sim_sources} USES vexa_timing vexa_range)
  # The simulator's configuration file is JSON (vexa_json: nlohmann-json's headers).
  target_link_libraries(vexa_sim PRIVATE vexa_json)
endif()

# What each layer's folder may include (a folder holding two layers' parts: the wider one's).
get_property(vexa_layer_includes GLOBAL PROPERTY vexa_layer_includes)
list(JOIN vexa_layer_includes "\n" vexa_layer_includes)
file(WRITE ${PROJECT_BINARY_DIR}/layer_includes.txt "${vexa_layer_includes}\n")

# Every layer's objects, as the library holds them.
set(VEXA_OBJECTS "")
foreach(layer ${VEXA_LAYERS})
  list(APPEND VEXA_OBJECTS $<TARGET_OBJECTS:${layer}>)
endforeach()
