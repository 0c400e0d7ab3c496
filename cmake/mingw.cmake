# The part of the MinGW-w64 toolchain files (mingw-i686.cmake, mingw-x86_64.cmake) that both
# architectures share; the including file sets CMAKE_SYSTEM_PROCESSOR and VEXA_MINGW_PREFIX.
# The posix thread model gives std::thread and std::mutex. Tests built this way run under Wine
# through CMAKE_CROSSCOMPILING_EMULATOR when wine is found; Debian's wine starts 32-bit and
# 64-bit programs alike (a 64-bit one needs a 64-bit prefix).
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${VEXA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEXA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VEXA_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${VEXA_MINGW_PREFIX}-objdump CACHE FILEPATH "objdump for PE files")

set(CMAKE_FIND_ROOT_PATH /usr/${VEXA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

include(${CMAKE_CURRENT_LIST_DIR}/wine_emulator.cmake)
