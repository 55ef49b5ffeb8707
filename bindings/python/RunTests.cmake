# Makes the package's sdist from a copy of its folder (so that the build
# writes nothing into the source tree), installs that sdist alone offline
# into a fresh venv that sees Debian's packages, as a user installs it, then
# runs its tests against the install. Expects PYTHON, SOURCE_DIR and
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
set(dist "${WORK_DIR}/dist")
set(venv "${WORK_DIR}/venv")
file(REMOVE_RECURSE "${copy}" "${dist}" "${venv}")
file(COPY "${SOURCE_DIR}/bindings/python/" DESTINATION "${copy}"
     PATTERN "build" EXCLUDE PATTERN "dist" EXCLUDE PATTERN "*.egg-info" EXCLUDE
     PATTERN "__pycache__" EXCLUDE)
# the copy finds the repository by this; the sdist carries its own part of it
set(ENV{QARMSG61_SOURCE_DIR} "${SOURCE_DIR}")
run("${PYTHON}" -m build --sdist --no-isolation --outdir "${dist}" "${copy}")
unset(ENV{QARMSG61_SOURCE_DIR})
file(GLOB sdist "${dist}/qarmsg61-*.tar.gz")
run("${PYTHON}" -m venv --system-site-packages "${venv}")
run("${venv}/bin/pip" install --quiet --no-build-isolation --no-index "${sdist}")
# a Release module: no debug sections
run("${venv}/bin/python" -c "import pathlib, qarmsg61._native as n
assert b'.debug_' not in pathlib.Path(n.__file__).read_bytes(), n.__file__ + ' has debug sections'")
# from the work folder, so that the tests import the installed package
run("${venv}/bin/python" -m pytest -q -p no:cacheprovider "${copy}/tests")
