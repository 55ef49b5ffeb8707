# Installs the build tree, then configures, builds and runs the host project
# against that install, with the build's own compiler, type and flags.
# Expects BUILD_DIR, HOST_DIR, WORK_DIR, CASES_DIR, GENERATOR, MAKE_PROGRAM, CXX_COMPILER,
# BUILD_TYPE, CXX_FLAGS and EXE_LINKER_FLAGS.
cmake_minimum_required(VERSION 3.25)
set(prefix "${WORK_DIR}/prefix")
set(host_build "${WORK_DIR}/host")
file(REMOVE_RECURSE "${WORK_DIR}")

function(run step)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${step} failed (${rc})")
    endif()
endfunction()

run(install "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" --config "${BUILD_TYPE}")
run(configure "${CMAKE_COMMAND}" -S "${HOST_DIR}" -B "${host_build}" -G "${GENERATOR}"
    "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}"
    "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}"
    "-DQARMSG61_CASES_DIR=${CASES_DIR}")
run(build "${CMAKE_COMMAND}" --build "${host_build}" --config "${BUILD_TYPE}")

# the build tree's rpath would do; the loader path also covers a host built
# without one
find_program(host_exe host PATHS "${host_build}" "${host_build}/${BUILD_TYPE}" NO_DEFAULT_PATH
             REQUIRED)
file(GLOB libdirs LIST_DIRECTORIES true "${prefix}/lib*")
list(JOIN libdirs ":" libpath)
if(DEFINED ENV{LD_LIBRARY_PATH})
    string(APPEND libpath ":$ENV{LD_LIBRARY_PATH}")
endif()
run(host "${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${libpath}" "${host_exe}")
