# qarmsg61_install(<library>): the library's install rules, in the package's
# export set with its headers, when the project installs (QARMSG61_INSTALL),
# and on Windows its DLL's version resource, described here.
set(QARMSG61_DESCRIPTION_qarmsg61 "qarmsg61 C++ library")
set(QARMSG61_DESCRIPTION_zkdg61 "zkdg61 diagnostics library")
set(QARMSG61_DESCRIPTION_qarmsg61c "qarmsg61 C interface")
function(qarmsg61_install target)
    qarmsg61_version_info(${target} "${QARMSG61_DESCRIPTION_${target}}")
    if(QARMSG61_INSTALL)
        install(TARGETS ${target} EXPORT qarmsg61Targets
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
            FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    endif()
endfunction()
