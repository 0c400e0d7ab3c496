# Builds sdk_app.c as a caller of the Windows SDK would and runs it on the given vexa.dll:
#   cmake -DMODE=msvc  -DCOMPILER=clang -DLINKER=lld-link -DIMPORT_LIBRARY=<vexa.lib> ...
#   cmake -DMODE=mingw -DCOMPILER=i686-w64-mingw32-gcc    -DIMPORT_LIBRARY=<libvexa.dll.a> ...
#         -DINCLUDE_DIR=<dir of vexa.h> -DSOURCE=<sdk_app.c> -DWORK_DIR=<scratch dir>
#         [-DMACHINE=x86|x64] [-DDLL=<vexa.dll to run on> -DEMULATOR=<wine>] -P link_app.cmake
# msvc: the header compiled as C and as C++ in MSVC mode at /W4 and at -Wall -Wextra, warnings
# as errors; the program compiled freestanding (no MSVC headers or runtime needed) and linked by
# lld-link at its defaults for MACHINE (x86, the default, or x64), which for x86 include
# /SAFESEH. mingw: MinGW's compiler (of the import library's architecture) and import library,
# as a MinGW project links. Without DLL the program is only built.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}\n${err}")
  endif()
endfunction()

foreach(var MODE COMPILER IMPORT_LIBRARY INCLUDE_DIR SOURCE WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(program ${WORK_DIR}/sdk_app.exe)

if(NOT MACHINE)
  set(MACHINE x86)
endif()
if(MACHINE STREQUAL "x64")
  set(target --target=x86_64-pc-windows-msvc)
elseif(MACHINE STREQUAL "x86")
  set(target --target=i686-pc-windows-msvc)
else()
  message(FATAL_ERROR "MACHINE must be x86 or x64")
endif()

if(MODE STREQUAL "msvc")
  file(WRITE ${WORK_DIR}/headers.c "#include <vexa.h>\n#include <vexa_sim.h>\n")
  foreach(lang c c++)
    run(${COMPILER} ${target} -ffreestanding -fsyntax-only -Wall -Wextra -Werror -I${INCLUDE_DIR} -x ${lang}
      ${WORK_DIR}/headers.c)
  endforeach()
  # clang-cl's options: /X leaves out the INCLUDE environment (no Windows SDK here); /Tc and /Tp
  # name the file as C or C++ (a path of its own could pass for an option).
  foreach(lang /Tc /Tp)
    run(${COMPILER} --driver-mode=cl ${target} /X /W4 /WX /Zs -I${INCLUDE_DIR} ${lang}${WORK_DIR}/headers.c)
  endforeach()
  run(${COMPILER} ${target} -ffreestanding -DSDK_APP_FREESTANDING -Wall -Wextra -Werror -I${INCLUDE_DIR}
    -c ${SOURCE} -o ${WORK_DIR}/sdk_app.obj)
  # No runtime: the entry point is the program's own. Nothing else departs from the defaults.
  run(${LINKER} /machine:${MACHINE} /entry:sdk_app_entry /subsystem:console /nodefaultlib /out:${program}
    ${WORK_DIR}/sdk_app.obj ${IMPORT_LIBRARY})
elseif(MODE STREQUAL "mingw")
  run(${COMPILER} -std=c99 -pedantic-errors -Wall -Wextra -Werror -I${INCLUDE_DIR} ${SOURCE} ${IMPORT_LIBRARY}
    -o ${program})
else()
  message(FATAL_ERROR "MODE must be msvc or mingw")
endif()
message(STATUS "${MODE} ${MACHINE}: sdk_app.exe built against ${IMPORT_LIBRARY}")

if(DLL)
  # vexa.dll beside the program, where the loader looks first.
  file(COPY ${DLL} DESTINATION ${WORK_DIR})
  execute_process(COMMAND ${EMULATOR} ${program} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "sdk_app.exe on ${DLL}: step ${rc} failed (see sdk_app.c)")
  endif()
  message(STATUS "${MODE} ${MACHINE}: sdk_app.exe ran on ${DLL}: card opened, sample converted, card closed")
endif()
