# The package installed as the README says, into a fresh virtual environment without network,
# then imported outside the sources, where it must load the library it is given and call it.
#   cmake -DPYTHON=<python3> -DPACKAGE=<python/ of the sources> -DWORK=<scratch> -DLIBRARY=<libvexa.so> -P install_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
# A copy: the build writes into the package's directory, which stays as checked in.
file(COPY "${PACKAGE}/" DESTINATION "${WORK}/package" PATTERN __pycache__ EXCLUDE PATTERN "*.egg-info" EXCLUDE
     PATTERN build EXCLUDE)
# The simulated sensor's lookup file beside the modules, as the release wheels carry it.
file(COPY_FILE "${PACKAGE}/../data/qv7200-sim.lut" "${WORK}/package/vexa/qv7200-sim.lut")

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "${command}: exit ${rc}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run("${PYTHON}" -m venv --system-site-packages "${WORK}/venv")
set(venv_python "${WORK}/venv/bin/python")
run("${venv_python}" -m pip install --no-build-isolation --no-index --no-cache-dir "${WORK}/package")
run(${CMAKE_COMMAND} -E env "VEXA_LIBRARY=${LIBRARY}" "${venv_python}" -c
    "import vexa, os; lib = vexa.load_library(); print(vexa.__file__, lib.path, vexa.add_func(1)); assert vexa.add_func(1) == 43; assert os.path.samefile(lib.path, os.environ['VEXA_LIBRARY']); assert os.path.dirname(vexa.__file__).startswith(os.path.join(r'${WORK}', 'venv'))")
message(STATUS "installed and loaded: ${out}")
# The installed package finds its own lookup file, outside the sources.
run(${CMAKE_COMMAND} -E env "VEXA_LIBRARY=${LIBRARY}" "${venv_python}" -c
    "import vexa, os; p = vexa.sim.lookup_file(); print(p); assert str(p).startswith(os.path.join(r'${WORK}', 'venv')), p")
message(STATUS "the installed lookup file: ${out}")
