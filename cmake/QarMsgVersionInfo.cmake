# The version resource of each DLL and EXE that Windows builds, which
# Explorer's Details and the version APIs read, and the licence's copyright
# line that it shares with Debian's copyright file.
include_guard(GLOBAL)
if(WIN32)
    enable_language(RC)
endif()

# who makes the binaries and the packages
set(QARMSG61_VENDOR "The qarmsg61 developers")

# qarmsg61_licence(<copyright_var> [<text_var>]): from LICENSE, what follows
# "Copyright (c) " on its copyright line, and the list of the lines after it
function(qarmsg61_licence copyright_var)
    file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" lines)
    set(copyright "")
    set(text "")
    foreach(line IN LISTS lines)
        if(NOT copyright AND line MATCHES "^Copyright \\(c\\) (.+)$")
            set(copyright "${CMAKE_MATCH_1}")
        elseif(copyright)
            list(APPEND text "${line}")
        endif()
    endforeach()
    if(NOT copyright)
        message(FATAL_ERROR "LICENSE has no \"Copyright (c) ...\" line")
    endif()
    set(${copyright_var} "${copyright}" PARENT_SCOPE)
    if(ARGC GREATER 1)
        set(${ARGV1} "${text}" PARENT_SCOPE)
    endif()
endfunction()

# qarmsg61_version_info(<target> <description>): on Windows, the resource in
# the target's DLL or EXE, its file name as the target writes it. A static
# library gets none: it is no file that Windows loads.
function(qarmsg61_version_info target description)
    get_target_property(type ${target} TYPE)
    if(NOT WIN32 OR NOT type MATCHES "^(SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
        return()
    endif()
    if(NOT description)
        message(FATAL_ERROR "qarmsg61_version_info(${target}): no description")
    endif()
    if(type STREQUAL "EXECUTABLE")
        set(QARMSG61_RC_FILETYPE VFT_APP)
    else()
        set(QARMSG61_RC_FILETYPE VFT_DLL)
    endif()
    qarmsg61_licence(QARMSG61_RC_COPYRIGHT)
    set(QARMSG61_RC_TARGET ${target})
    set(QARMSG61_RC_DESCRIPTION "${description}")
    # the template's @...@ now, the file name's generator expression at
    # generation, per configuration, as a postfix may differ between them
    set(template "${CMAKE_CURRENT_BINARY_DIR}/${target}.version.rc.in")
    configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/VersionInfo.rc.in" "${template}" @ONLY)
    set(rc "${CMAKE_CURRENT_BINARY_DIR}/version/$<CONFIG>/${target}.rc")
    file(GENERATE OUTPUT "${rc}" INPUT "${template}")
    # compiled apart from the target, whose C++ options windres does not
    # take, and linked in as an object, not one of the target's sources
    add_library(${target}_versioninfo OBJECT "${rc}")
    target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:${target}_versioninfo>)
endfunction()
