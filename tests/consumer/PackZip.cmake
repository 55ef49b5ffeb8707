# pack_zip(<dir> <zip_var> <tree_var>): cpack's .zip of the build tree in
# <dir>/package, extracted into <dir>/tree; sets <zip_var> to the .zip and
# <tree_var> to its one top folder, as a user unpacks it. Expects BUILD_DIR,
# BUILD_TYPE, CPACK and VERSION, and run() of RunStep.cmake.
function(pack_zip dir zip_var tree_var)
    run(cpack "${CPACK}" -G ZIP -C "${BUILD_TYPE}" -B "${dir}/package"
        --config "${BUILD_DIR}/CPackConfig.cmake")
    file(GLOB zip "${dir}/package/qarmsg61-${VERSION}-*.zip")
    if(NOT zip)
        message(FATAL_ERROR "cpack made no .zip in ${dir}/package")
    endif()
    file(MAKE_DIRECTORY "${dir}/tree")
    run(extract "${CMAKE_COMMAND}" -E chdir "${dir}/tree" "${CMAKE_COMMAND}" -E tar xf "${zip}")
    file(GLOB tree "${dir}/tree/qarmsg61-${VERSION}-*")
    set(${zip_var} "${zip}" PARENT_SCOPE)
    set(${tree_var} "${tree}" PARENT_SCOPE)
endfunction()
