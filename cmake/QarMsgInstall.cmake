# qarmsg61_install(<library>): the library's install rules, in the package's
# export set with its headers, when the project installs (QARMSG61_INSTALL).
function(qarmsg61_install target)
    if(QARMSG61_INSTALL)
        install(TARGETS ${target} EXPORT qarmsg61Targets
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
            FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    endif()
endfunction()
