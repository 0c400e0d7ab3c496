# What the packages say of the release, each read from the one file that states it:
#   VEXA_COPYRIGHT         "Copyright (c) <years> <holder>", the copyright line of LICENSE
#   VEXA_COPYRIGHT_YEARS, VEXA_COPYRIGHT_HOLDER   its two parts ("the vexa authors")
#   VEXA_LICENSE           the licence's SPDX name (MIT; Debian's name for it is Expat)
#   VEXA_RELEASE_DATE      the date (YYYY-MM-DD) of the newest release in CHANGELOG.md
# Included by the build (version resources, Debian packages) and by cmake/man_pages.cmake.
get_filename_component(vexa_release_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

file(STRINGS ${vexa_release_root}/LICENSE vexa_license_lines LIMIT_COUNT 5)
set(VEXA_COPYRIGHT "")
foreach(line IN LISTS vexa_license_lines)
  if(line MATCHES "^Copyright \\(c\\) ([0-9, -]+) (.+)$")
    set(VEXA_COPYRIGHT "${line}")
    set(VEXA_COPYRIGHT_YEARS "${CMAKE_MATCH_1}")
    set(VEXA_COPYRIGHT_HOLDER "${CMAKE_MATCH_2}")
  endif()
endforeach()
# The first line alone (a list operation on the lines would meet their empty elements).
file(STRINGS ${vexa_release_root}/LICENSE vexa_license_title LIMIT_COUNT 1)
if(NOT VEXA_COPYRIGHT OR NOT vexa_license_title STREQUAL "MIT License")
  message(FATAL_ERROR "LICENSE: expected the MIT License with a line \"Copyright (c) <years> <holder>\"")
endif()
set(VEXA_LICENSE MIT)

file(STRINGS ${vexa_release_root}/CHANGELOG.md vexa_release_line REGEX "^## \\[[0-9]" LIMIT_COUNT 1)
if(NOT vexa_release_line MATCHES "^## \\[[0-9.]+\\] - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])$")
  message(FATAL_ERROR "CHANGELOG.md: no release line \"## [<version>] - YYYY-MM-DD\"")
endif()
set(VEXA_RELEASE_DATE ${CMAKE_MATCH_1})
