# qarmsg61c_windows_def(<out>): the DLL's .def file, every function of
# qarmsg61c.h.
include(QarMsgCFunctions)
function(qarmsg61c_windows_def out)
    set(header "${PROJECT_SOURCE_DIR}/c/include/qarmsg61c.h")
    # written as CMake configures: a function added to the header configures again
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${header}")
    qarmsg61c_functions(names "${header}")
    list(JOIN names "\n    " exports)
    file(CONFIGURE OUTPUT "${out}" CONTENT "LIBRARY qarmsg61c.dll\nEXPORTS\n    ${exports}\n")
endfunction()
