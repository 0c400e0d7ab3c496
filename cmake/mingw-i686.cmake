# Cross-build of the 32-bit Windows DLL (x86) with MinGW-w64, e.g.
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
# The 64-bit DLL (x64) has cmake/mingw-x86_64.cmake; both share cmake/mingw.cmake.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VEXA_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
