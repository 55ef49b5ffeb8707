# qarmsg61c_functions(<var> <header>): the functions that qarmsg61c.h
# declares, in its order: the one list of the C interface's names, which the
# DLL's .def file and the export check both take from it.
function(qarmsg61c_functions var header)
    file(STRINGS "${header}" decls REGEX "QARMSG_CALL qarmsg_[a-z_]+\\(")
    set(names "")
    foreach(decl IN LISTS decls)
        string(REGEX MATCH "QARMSG_CALL (qarmsg_[a-z_]+)\\(" _ "${decl}")
        list(APPEND names "${CMAKE_MATCH_1}")
    endforeach()
    set(${var} "${names}" PARENT_SCOPE)
endfunction()
