# The C host of chost/, by the README's recipe, against the C interface in
# the extracted .zip: as an MSVC-ABI program (clang for the windows-msvc
# target, linked by lld-link), to which the package refuses its C++
# libraries and which must link qarmsg61c.lib, and as a MinGW-w64 program,
# which links libqarmsg61c.dll.a. Each runs with what its build copied beside
# it, which must be qarmsg61c.dll alone.
# Expects BUILD_DIR, HOST_DIR, HOST_SOURCE, WORK_DIR, GENERATOR,
# MAKE_PROGRAM, BUILD_TYPE, CPACK, VERSION, TOOLCHAIN_FILE and EMULATOR; for
# the MSVC-ABI host MSVC_TOOLCHAIN_FILE, MSVC_ENTRY and MSVC_CRT (no such
# host without them).
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../support/RunStep.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/PackZip.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
pack_zip("${WORK_DIR}" zip tree)

# c_host(<name> <toolchain> <import library> <gets C++> <configure args>...)
function(c_host name toolchain import_lib gets_cxx)
    set(build "${WORK_DIR}/${name}")
    run(configure_${name} "${CMAKE_COMMAND}" -S "${HOST_DIR}" -B "${build}" -G "${GENERATOR}"
        "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_TOOLCHAIN_FILE=${toolchain}"
        "-DCMAKE_PREFIX_PATH=${tree}" "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"
        "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}" "-DHOST_SOURCE=${HOST_SOURCE}"
        "-DHOST_GETS_CXX=${gets_cxx}" ${ARGN})
    run(build_${name} "${CMAKE_COMMAND}" --build "${build}" --config "${BUILD_TYPE}")

    file(READ "${build}/linked-${BUILD_TYPE}.txt" linked)
    get_filename_component(linked "${linked}" NAME)
    if(NOT linked STREQUAL import_lib)
        message(FATAL_ERROR "the ${name} host linked ${linked}, not ${import_lib}")
    endif()
    find_program(exe NAMES host.exe PATHS "${build}" "${build}/${BUILD_TYPE}"
                 NO_DEFAULT_PATH NO_CACHE REQUIRED)
    get_filename_component(exe_dir "${exe}" DIRECTORY)
    file(GLOB dlls RELATIVE "${exe_dir}" "${exe_dir}/*.dll")
    if(NOT dlls STREQUAL "qarmsg61c.dll")
        message(FATAL_ERROR "the ${name} host's folder holds ${dlls}, not qarmsg61c.dll alone")
    endif()
    run(run_${name} ${EMULATOR} "${exe}")
endfunction()

if(MSVC_TOOLCHAIN_FILE)
    c_host(msvc "${MSVC_TOOLCHAIN_FILE}" qarmsg61c.lib OFF
           "-DQARMSG61_MSVC_ENTRY=${MSVC_ENTRY}" "-DQARMSG61_MSVC_CRT=${MSVC_CRT}")
endif()
c_host(mingw "${TOOLCHAIN_FILE}" libqarmsg61c.dll.a ON)
