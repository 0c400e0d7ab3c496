# MSVC mode for x86 (32-bit, "Win32" in Visual Studio) on Linux: clang-cl and lld-link, e.g.
#   cmake --preset msvc-x86 [-DVEXA_SDK_DIR=<unpacked vexa-<version>-win32.zip>]
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VEXA_MSVC_TARGET i686-pc-windows-msvc)
include(${CMAKE_CURRENT_LIST_DIR}/msvc.cmake)
