# The library as a guest of a host's project (WAY: subdirectory or
# fetchcontent): the host configures without the packages of the library's
# tests and tool, builds none of the library's test programs, has its own
# one test alone, gets no CPack configuration and no build type forced, and
# installs nothing of the library. Expects WAY, SOURCE_DIR, HOST_DIR,
# WORK_DIR, GENERATOR, MAKE_PROGRAM and CXX_COMPILER.
cmake_minimum_required(VERSION 3.25)
set(build "${WORK_DIR}/${WAY}")
set(prefix "${WORK_DIR}/${WAY}-prefix")
file(REMOVE_RECURSE "${build}" "${prefix}")

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
        list(JOIN ARGN " " shown)
        message(FATAL_ERROR "failed (${rc}): ${shown}\n${out}")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()

set(make "")
if(MAKE_PROGRAM)
    set(make "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
run("${CMAKE_COMMAND}" -S "${HOST_DIR}" -B "${build}" -G "${GENERATOR}" ${make}
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DQARMSG61_WAY=${WAY}"
    "-DQARMSG61_SOURCE_DIR=${SOURCE_DIR}"
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_pugixml=ON)
run("${CMAKE_COMMAND}" --build "${build}")

set(errors "")
run("${CMAKE_CTEST_COMMAND}" --test-dir "${build}" -N)
if(NOT out MATCHES "Total Tests: 1\n" OR NOT out MATCHES "host\\.broadcast")
    string(APPEND errors "  the host's tests are not its one test alone:\n${out}\n")
endif()
run("${CMAKE_CTEST_COMMAND}" --test-dir "${build}" --output-on-failure)

file(GLOB_RECURSE programs LIST_DIRECTORIES false "${build}/*_test" "${build}/*_test.exe"
     "${build}/qarmsg" "${build}/qarmsg.exe" "${build}/qarmsg61_bench")
if(programs)
    string(APPEND errors "  the library's own programs were built: ${programs}\n")
endif()
if(EXISTS "${build}/CPackConfig.cmake")
    string(APPEND errors "  the host got a CPack configuration\n")
endif()
file(STRINGS "${build}/CMakeCache.txt" type REGEX "^CMAKE_BUILD_TYPE:")
if(type AND NOT type MATCHES "=$")
    string(APPEND errors "  the host's build type was set: ${type}\n")
endif()

run("${CMAKE_COMMAND}" --install "${build}" --prefix "${prefix}")
file(GLOB_RECURSE installed "${prefix}/*")
if(installed)
    string(APPEND errors "  the host's install installed the library's files: ${installed}\n")
endif()

if(errors)
    message(FATAL_ERROR "the library as a guest, by ${WAY}:\n${errors}")
endif()
