# Windows looks for the DLLs that a program loads in the program's own
# folder: programs and DLLs build into one folder, and with MinGW the
# compiler's runtime DLLs are copied there and installed beside the tool.
# QARMSG61_RUNTIME_DLLS names those runtime DLLs.
set(QARMSG61_RUNTIME_DLLS "")
if(NOT WIN32)
    return()
endif()
if(NOT CMAKE_RUNTIME_OUTPUT_DIRECTORY)
    set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bin")
endif()
if(MINGW)
    # the C++ runtime, its unwinder (SEH on 64-bit, DWARF-2 or SJLJ on
    # 32-bit) and the threads of the -posix compilers
    foreach(dll IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libgcc_s_dw2-1.dll
                         libgcc_s_sjlj-1.dll libwinpthread-1.dll)
        execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${dll}
                        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
        # the bare name comes back when the compiler has no such file
        if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
            file(REAL_PATH "${path}" path)
            list(APPEND QARMSG61_RUNTIME_DLLS "${path}")
        endif()
    endforeach()
    file(COPY ${QARMSG61_RUNTIME_DLLS} DESTINATION "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
    if(QARMSG61_INSTALL)
        # Debian's runtime DLLs carry their debug information, most of their
        # size: a package ships copies without it
        set(shipped "")
        file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/runtime")
        foreach(dll IN LISTS QARMSG61_RUNTIME_DLLS)
            get_filename_component(name "${dll}" NAME)
            set(copy "${PROJECT_BINARY_DIR}/runtime/${name}")
            if(NOT CMAKE_STRIP)
                set(copy "${dll}")
            elseif("${dll}" IS_NEWER_THAN "${copy}")
                execute_process(COMMAND "${CMAKE_STRIP}" --strip-debug -o "${copy}" "${dll}"
                                RESULT_VARIABLE rc)
                if(NOT rc EQUAL 0)
                    message(FATAL_ERROR "${CMAKE_STRIP} could not strip ${dll}")
                endif()
            endif()
            list(APPEND shipped "${copy}")
        endforeach()
        install(FILES ${shipped} DESTINATION "${CMAKE_INSTALL_BINDIR}")
    endif()
endif()
