# Cross-build of the 32-bit Windows DLL with MinGW-w64 (posix thread model, for std::thread and
# std::mutex), e.g.
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
# Tests built this way run under Wine through CMAKE_CROSSCOMPILING_EMULATOR when wine is found.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VEXA_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VEXA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEXA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VEXA_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${VEXA_MINGW_PREFIX}-objdump CACHE FILEPATH "objdump for PE files")

set(CMAKE_FIND_ROOT_PATH /usr/${VEXA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(VEXA_WINE_PROGRAM NAMES wine)
  if(VEXA_WINE_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VEXA_WINE_PROGRAM})
  endif()
endif()
