# What an installed prefix holds beside the targets: the CMake config package,
# the pkg-config files and the licence.
include(CMakePackageConfigHelpers)

set(QARMSG61_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/qarmsg61")
install(EXPORT qarmsg61Targets
    NAMESPACE qarmsg61::
    DESTINATION "${QARMSG61_CMAKE_DIR}")
# the compiler's runtime DLLs that a MinGW build ships, which the package
# declares, by file name
set(QARMSG61_RUNTIME_DLL_NAMES ${QARMSG61_RUNTIME_DLLS})
list(TRANSFORM QARMSG61_RUNTIME_DLL_NAMES REPLACE "^.*/" "")
configure_package_config_file(cmake/qarmsg61Config.cmake.in
    "${PROJECT_BINARY_DIR}/qarmsg61Config.cmake"
    INSTALL_DESTINATION "${QARMSG61_CMAKE_DIR}"
    PATH_VARS CMAKE_INSTALL_BINDIR)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/qarmsg61ConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion)
install(FILES
    "${PROJECT_BINARY_DIR}/qarmsg61Config.cmake"
    "${PROJECT_BINARY_DIR}/qarmsg61ConfigVersion.cmake"
    DESTINATION "${QARMSG61_CMAKE_DIR}")

# The .pc files name their prefix relative to where they lie, so that a
# prefix moved or unpacked elsewhere (a package's extracted tree) still works.
set(QARMSG61_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH QARMSG61_PC_TO_PREFIX "/prefix/${QARMSG61_PC_DIR}" "/prefix")
string(REGEX REPLACE "/$" "" QARMSG61_PC_TO_PREFIX "${QARMSG61_PC_TO_PREFIX}")
# a static zkdg61 brings its thread library into the host's link
find_package(Threads REQUIRED)
set(QARMSG61_PC_THREADS "${CMAKE_THREAD_LIBS_INIT}")
# and a static libqarmsg61c the C++ runtime into a C host's
set(QARMSG61_PC_CXX_RUNTIME "")
foreach(lib IN LISTS CMAKE_CXX_IMPLICIT_LINK_LIBRARIES)
    if(lib MATCHES "^(stdc\\+\\+|c\\+\\+|c\\+\\+abi)$")
        string(APPEND QARMSG61_PC_CXX_RUNTIME " -l${lib}")
    endif()
endforeach()
foreach(pc IN ITEMS qarmsg61 zkdg61 qarmsg61c)
    if(NOT TARGET ${pc})
        continue()
    endif()
    # the static define that the targets give their users
    get_target_property(pc_type ${pc} TYPE)
    string(TOUPPER "${pc}" pc_upper)
    if(pc_type STREQUAL "STATIC_LIBRARY")
        set(QARMSG61_PC_DEFINES " -D${pc_upper}_STATIC")
    else()
        set(QARMSG61_PC_DEFINES "")
    endif()
    configure_file("cmake/pkgconfig/${pc}.pc.in" "${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc" @ONLY)
    install(FILES "${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc" DESTINATION "${QARMSG61_PC_DIR}")
endforeach()

install(FILES LICENSE CHANGELOG.md DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# Debian's machine-readable copyright file, from LICENSE: the copyright line
# and the licence's text, which Debian names Expat
if(NOT WIN32)
    qarmsg61_licence(copyright_line licence_lines)
    set(licence "")
    foreach(line IN LISTS licence_lines)
        if(line STREQUAL "")
            string(APPEND licence " .\n")
        else()
            string(APPEND licence " ${line}\n")
        endif()
    endforeach()
    string(REGEX REPLACE "^ \\.\n" "" licence "${licence}")
    file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/copyright" CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${QARMSG61_VENDOR}

Files: *
Copyright: ${copyright_line}
License: Expat
${licence}")
    install(FILES "${PROJECT_BINARY_DIR}/copyright" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
endif()
