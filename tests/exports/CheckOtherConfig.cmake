# Builds the two libraries alone in configuration CONFIG and checks their
# exports with CheckExports.cmake. Expects SOURCE_DIR, WORK_DIR, CONFIG,
# GENERATOR, MAKE_PROGRAM, TOOLCHAIN_FILE, CXX_COMPILER, CXX_FLAGS, LIB_NAMES
# (the DLLs' file names, qarmsg61's first), OBJDUMP and CXXFILT.
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/../support/RunStep.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
run(configure "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}" -G "${GENERATOR}"
    "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}"
    "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_BUILD_TYPE=${CONFIG}"
    -DBUILD_SHARED_LIBS=ON -DQARMSG61_BUILD_TESTS=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
    -DQARMSG61_BUILD_TOOLS=OFF -DQARMSG61_BUILD_EXAMPLES=OFF
    -DQARMSG61_BUILD_BENCH=OFF -DQARMSG61_BUILD_FUZZ=OFF)
run(build "${CMAKE_COMMAND}" --build "${WORK_DIR}" --config "${CONFIG}" --parallel 4
    --target qarmsg61 zkdg61)

set(libs qarmsg61 zkdg61)
foreach(which name IN ZIP_LISTS libs LIB_NAMES)
    file(GLOB_RECURSE lib "${WORK_DIR}/${name}")
    if(NOT lib)
        message(FATAL_ERROR "no ${name} in ${WORK_DIR}")
    endif()
    run("the ${CONFIG} exports of ${which}" "${CMAKE_COMMAND}" "-DOBJDUMP=${OBJDUMP}"
        "-DCXXFILT=${CXXFILT}" "-DLIB=${lib}" "-DWHICH=${which}"
        "-DLIST=${SOURCE_DIR}/include/QarMsgKinds.def"
        -P "${CMAKE_CURRENT_LIST_DIR}/CheckExports.cmake")
endforeach()
