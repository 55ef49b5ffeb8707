# Installs the package from a copy of its folder (so that the build writes
# nothing into the source tree) into a fresh venv that sees Debian's
# packages, offline, then runs its tests. Expects PYTHON, SOURCE_DIR and
# WORK_DIR.
cmake_minimum_required(VERSION 3.25)
function(run)
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        list(JOIN ARGN " " shown)
        message(FATAL_ERROR "failed (${rc}): ${shown}")
    endif()
endfunction()

set(copy "${WORK_DIR}/package")
set(venv "${WORK_DIR}/venv")
file(REMOVE_RECURSE "${copy}" "${venv}")
file(COPY "${SOURCE_DIR}/bindings/python/" DESTINATION "${copy}"
     PATTERN "build" EXCLUDE PATTERN "*.egg-info" EXCLUDE PATTERN "__pycache__" EXCLUDE)
run("${PYTHON}" -m venv --system-site-packages "${venv}")
set(ENV{QARMSG61_SOURCE_DIR} "${SOURCE_DIR}")
run("${venv}/bin/pip" install --quiet --no-build-isolation --no-index "${copy}")
# from the work folder, so that the tests import the installed package
run("${venv}/bin/python" -m pytest -q -p no:cacheprovider "${copy}/tests")
