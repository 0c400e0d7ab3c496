# MSVC mode for x64 (64-bit, "x64" in Visual Studio) on Linux: clang-cl and lld-link, e.g.
#   cmake --preset msvc-x64 [-DVEXA_SDK_DIR=<unpacked vexa-<version>-win64.zip>]
# Its program runs in a 64-bit Wine prefix.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(VEXA_MSVC_TARGET x86_64-pc-windows-msvc)
include(${CMAKE_CURRENT_LIST_DIR}/msvc.cmake)
