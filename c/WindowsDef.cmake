# qarmsg61c_windows_def(<out>): the DLL's .def file, every function of
# qarmsg61c.h.
include(QarMsgCFunctions)
function(qarmsg61c_windows_def out)
    qarmsg61c_functions(names "${PROJECT_SOURCE_DIR}/include/qarmsg61c.h")
    list(JOIN names "\n    " exports)
    file(CONFIGURE OUTPUT "${out}" CONTENT "LIBRARY qarmsg61c.dll\nEXPORTS\n    ${exports}\n")
endfunction()
