# MSVC mode on Linux: clang-cl (clang's MSVC-style driver) and lld-link compile and link as a
# Visual Studio project does, for the checks of the SDK's header and import library
# (tests/sdk/msvc, the msvc-* presets). The including file sets CMAKE_SYSTEM_PROCESSOR and
# VEXA_MSVC_TARGET (clang's target triple). No Windows SDK or MSVC runtime is at hand, so the
# compiler checks make static libraries only, and what is linked is freestanding. Programs
# run under Wine through CMAKE_CROSSCOMPILING_EMULATOR when wine is found.
set(CMAKE_SYSTEM_NAME Windows)

# clang-cl lies beside clang in LLVM's own directory, not always on the PATH.
find_program(VEXA_CLANG_FOR_MSVC NAMES clang clang-19 clang-18 clang-17 clang-16 clang-15 clang-14)
set(vexa_llvm_bin "")
if(VEXA_CLANG_FOR_MSVC)
  file(REAL_PATH ${VEXA_CLANG_FOR_MSVC} vexa_clang_real)
  get_filename_component(vexa_llvm_bin ${vexa_clang_real} DIRECTORY)
endif()
find_program(VEXA_CLANG_CL NAMES clang-cl HINTS ${vexa_llvm_bin} REQUIRED
  DOC "clang's MSVC-style driver (Debian package clang-tools, beside clang)")
find_program(VEXA_LLD_LINK NAMES lld-link HINTS ${vexa_llvm_bin} REQUIRED DOC "LLVM's MSVC-style linker (package lld)")

set(CMAKE_C_COMPILER ${VEXA_CLANG_CL})
set(CMAKE_CXX_COMPILER ${VEXA_CLANG_CL})
set(CMAKE_C_COMPILER_TARGET ${VEXA_MSVC_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${VEXA_MSVC_TARGET})
set(CMAKE_LINKER ${VEXA_LLD_LINK})
set(CMAKE_RC_COMPILER llvm-rc)
set(CMAKE_MT llvm-mt)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

include(${CMAKE_CURRENT_LIST_DIR}/wine_emulator.cmake)
