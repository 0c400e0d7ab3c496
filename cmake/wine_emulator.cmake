# The Windows toolchains' emulator: the tests of a cross build run under Wine when it is on the
# PATH, through cmake/wine-run (which starts the prefix's server apart from the tests' output),
# unless the cache or the command line names another emulator.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(VEXA_WINE_PROGRAM NAMES wine)
  if(VEXA_WINE_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
  endif()
endif()
