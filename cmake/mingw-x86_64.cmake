# Cross-build of the 64-bit Windows DLL (x64) with MinGW-w64, e.g.
#   cmake -S . -B build-windows-x64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
# Its tests need a 64-bit Wine prefix (WINEARCH=win64, the default of a new prefix).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VEXA_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
