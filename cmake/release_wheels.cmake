# The Python wheels of the release (included by cmake/release.cmake): the package of python/ with
# the library of one platform inside, beside the modules, where the package loads it first:
#   vexa-<version>-py3-none-linux_x86_64.whl    libvexa.so (with the simulated card)
#   vexa-<version>-py3-none-win32.whl           vexa.dll of the card's driver (x86)
#   vexa-<version>+simulator-py3-none-win32.whl the simulator DLL under the same name: installed
#                                               in its place, programs run on the simulated card
#   vexa-<version>[+simulator]-py3-none-win_amd64.whl   the same of the x64 DLLs
# A Python installs only the wheels of its own platform (a 64-bit Python on Windows: win_amd64),
# and so loads only a DLL of its own architecture. The code is pure Python over ctypes,
# so the tag is py3-none-<platform>. The Linux tag is linux_x86_64, not manylinux: without
# auditwheel no claim on the library's symbol versions and dependencies is checked. Each wheel
# carries the simulated sensor's lookup file beside the modules (vexa.sim.lookup_file()).
# Built offline with the system's setuptools and wheel (PEP 517, no pip, no index).

# Builds one wheel into ${packages}: platform tag, the library file, its name in the package,
# and optionally a local version label.
function(build_wheel platform library name)
  set(label "${ARGN}")
  set(work ${OUT}/wheel-${platform}${label})
  file(REMOVE_RECURSE ${work})
  file(COPY ${source}/python/ DESTINATION ${work}/src PATTERN __pycache__ EXCLUDE PATTERN "*.egg-info" EXCLUDE
    PATTERN build EXCLUDE PATTERN tests EXCLUDE)
  file(COPY_FILE ${library} ${work}/src/vexa/${name})
  # The simulated sensor's lookup file, which vexa.sim.lookup_file() finds there.
  file(COPY_FILE ${source}/data/qv7200-sim.lut ${work}/src/vexa/qv7200-sim.lut)
  file(COPY ${source}/LICENSE DESTINATION ${work}/src)  # (setuptools puts it into the wheel's metadata)
  if(label)
    file(READ ${work}/src/pyproject.toml project)
    string(REGEX REPLACE "\nversion = \"([^\"]+)\"" "\nversion = \"\\1+${label}\"" project "${project}")
    file(WRITE ${work}/src/pyproject.toml "${project}")
  endif()
  run(${CMAKE_COMMAND} -E chdir ${work}/src ${PYTHON} -c
    "import sys\nfrom setuptools import build_meta as b\nb.build_wheel(sys.argv[1], {'--build-option': ['--plat-name', sys.argv[2]]})"
    ${packages} ${platform})
  set(version_label ${version})
  if(label)
    set(version_label ${version}+${label})
  endif()
  set(wheel ${packages}/vexa-${version_label}-py3-none-${platform}.whl)
  check_wheel(${wheel} ${platform} vexa/${name})
endfunction()

# The object format (as objdump names it) of each platform's library.
set(wheel_format_linux_x86_64 elf64-x86-64)
set(wheel_format_win32 pei-i386)
set(wheel_format_win_amd64 pei-x86-64)

# A wheel holds the package, its library (built for the wheel's platform) and the licence
# metadata of LICENSE, and is a platform wheel: tagged py3-none-<platform>, installed where the
# platform's binaries go.
function(check_wheel wheel platform library)
  if(NOT EXISTS ${wheel})
    message(FATAL_ERROR "release: ${wheel} was not made")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${wheel} OUTPUT_VARIABLE files COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" files "${files}")
  foreach(required vexa/__init__.py vexa/_library.py vexa/qv7200-sim.lut ${library})
    if(NOT required IN_LIST files)
      message(FATAL_ERROR "release: ${wheel} lacks ${required}")
    endif()
  endforeach()
  list(FILTER files INCLUDE REGEX "\\.dist-info/(METADATA|WHEEL)$")
  set(unpacked ${OUT}/wheel-check)
  file(REMOVE_RECURSE ${unpacked})
  file(ARCHIVE_EXTRACT INPUT ${wheel} DESTINATION ${unpacked} PATTERNS ${files} ${library})
  execute_process(COMMAND objdump -f ${unpacked}/${library} OUTPUT_VARIABLE header COMMAND_ERROR_IS_FATAL ANY)
  if(NOT header MATCHES "file format ${wheel_format_${platform}}\n")
    message(FATAL_ERROR "release: ${wheel}'s ${library} is not built for ${platform}:\n${header}")
  endif()
  file(GLOB metadata ${unpacked}/*.dist-info/METADATA)
  file(GLOB wheel_info ${unpacked}/*.dist-info/WHEEL)
  file(READ ${metadata} metadata)
  file(READ ${wheel_info} wheel_info)
  if(NOT metadata MATCHES "\nLicense: MIT\n")
    message(FATAL_ERROR "release: ${wheel}'s metadata does not say License: MIT")
  elseif(NOT wheel_info MATCHES "\nRoot-Is-Purelib: false\n" OR NOT wheel_info MATCHES "\nTag: py3-none-${platform}\n")
    message(FATAL_ERROR "release: ${wheel} is no platform wheel py3-none-${platform}:\n${wheel_info}")
  endif()
  message(STATUS "release: ${wheel}: ${library} (${wheel_format_${platform}}), platform wheel, licence MIT")
endfunction()

# The Linux wheel as a user meets it: installed into a fresh virtual environment (the system's
# packages visible, for numpy and matplotlib), then the example run on the simulated card,
# loading the library from the installed package. The environment and the user's folder lie in a
# fresh temporary directory, outside the source tree and the build trees (removed once passed).
function(test_linux_wheel wheel)
  execute_process(COMMAND mktemp -d -t vexa-wheel-test.XXXXXX OUTPUT_VARIABLE work
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  file(RELATIVE_PATH inside ${source} ${work})
  if(NOT inside MATCHES "^\\.\\./")
    message(FATAL_ERROR "release: the wheel's test directory ${work} lies in the source tree")
  endif()
  file(COPY ${source}/python/examples/scan.py DESTINATION ${work}/user)
  run(${PYTHON} -m venv --system-site-packages ${work}/venv)
  run(${work}/venv/bin/python -m pip install --no-index --no-deps --no-cache-dir ${wheel})
  set(env ${CMAKE_COMMAND} -E env --unset=VEXA_LIBRARY --unset=PYTHONPATH VEXA_OBJECT_NAMESPACE=release_wheel_test
    PYTHONDONTWRITEBYTECODE=1)
  run(${env} ${CMAKE_COMMAND} -E chdir ${work}/user ${work}/venv/bin/python -c
    "import vexa, os, sys\np = vexa.load_library().path\nprint(p)\nsys.exit(not p.startswith(sys.prefix + os.sep))")
  # The simulated sensor's lookup file comes with the wheel, and the package finds it there.
  run(${env} ${CMAKE_COMMAND} -E chdir ${work}/user ${work}/venv/bin/python -c
    "import vexa, sys\np = str(vexa.sim.lookup_file())\nprint(p)\nsys.exit(not p.startswith(sys.prefix))")
  run(${env} ${CMAKE_COMMAND} -E chdir ${work}/user ${work}/venv/bin/python scan.py --virtual-clock --samples 20000
    --out ${work}/user/scan)
  if(NOT EXISTS ${work}/user/scan.png)
    message(FATAL_ERROR "release: the example on the installed wheel wrote no scan.png")
  endif()
  file(REMOVE_RECURSE ${work})
  message(STATUS "release: ${wheel} installed into a fresh environment (${work}, removed); the example ran on the simulated card")
endfunction()
