# Builds the host project against the library in one WAY and runs it:
#   install       installs the build tree into WORK_DIR/prefix, for the others
#   cmake         find_package in that prefix; the host calls only the builder
#                 and the parser; with C_EXAMPLE, the C host too, against the
#                 package's C interface
#   cmake_traces  the same, and the host watches the traces through zkdg61
#   pkgconfig     a bare compiler line from pkg-config --cflags --libs, and
#                 with C_EXAMPLE the C host's from qarmsg61c
#   deb           cpack makes the .deb and .tar.gz; both must hold the whole
#                 install, and the host builds against the .deb's extracted tree
#   zip           Windows: cpack makes the .zip, which must hold the whole
#                 install, its binaries without debug sections and ours with
#                 their version resource, and the host builds against its
#                 extracted tree
# The host links as Debian's linker does by default (unused libraries
# dropped) with run paths that do not reach the libraries' own dependencies,
# so that it starts only if the installed libraries find each other. On
# Windows it runs with the package's DLLs beside it, as Windows loads them:
# for CMake, those that the host's build copies by the package's imported
# targets alone (the README's recipe, the compiler's runtime DLLs included);
# for pkg-config, every DLL of the package's bin, copied by hand.
# Expects WAY, BUILD_DIR, HOST_DIR, WORK_DIR, CASES_DIR, GENERATOR,
# MAKE_PROGRAM, CXX_COMPILER, BUILD_TYPE, CXX_FLAGS, EXE_LINKER_FLAGS,
# PKG_CONFIG, DPKG_DEB, CPACK, VERSION and WINDOWS; C_COMPILER and C_EXAMPLE
# (the C host's source, or empty) with the C interface; TOOLCHAIN_FILE and
# EMULATOR for a cross build, RUNTIME_DLLS, the compiler's DLLs that a
# Windows build installs beside the tool, and for the .zip C_INTERFACE
# (whether the build has qarmsg61c.dll), MSVC_IMPORT_LIB (whether it made
# qarmsg61c.lib), and OBJDUMP and WINDRES of the toolchain's binutils.
cmake_minimum_required(VERSION 3.25)
set(prefix "${WORK_DIR}/prefix")
set(way_dir "${WORK_DIR}/${WAY}")
if(WINDOWS)
    set(link_flags "${EXE_LINKER_FLAGS}")
else()
    set(link_flags "${EXE_LINKER_FLAGS} -Wl,--as-needed -Wl,--enable-new-dtags")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/../support/RunStep.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/PackZip.cmake")

# run_host(<exe>): with no LD_LIBRARY_PATH, so the run paths alone decide;
# on Windows with what its build put beside it, nothing more
function(run_host exe)
    if(WINDOWS)
        run(host ${EMULATOR} "${exe}")
    else()
        run(host "${CMAKE_COMMAND}" -E env --unset=LD_LIBRARY_PATH ${EMULATOR} "${exe}")
    endif()
endfunction()

# cmake_host(<prefix> <watch>): configures, builds and runs the host against
# the package found in <prefix>
function(cmake_host pkg_prefix watch)
    set(host_build "${way_dir}/host")
    set(toolchain "")
    if(TOOLCHAIN_FILE)
        set(toolchain "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
    endif()
    run(configure "${CMAKE_COMMAND}" -S "${HOST_DIR}" -B "${host_build}" -G "${GENERATOR}"
        "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" ${toolchain}
        "-DCMAKE_PREFIX_PATH=${pkg_prefix}"
        "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"
        "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
        "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
        "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
        "-DCMAKE_EXE_LINKER_FLAGS=${link_flags}"
        "-DHOST_WATCHES_TRACES=${watch}"
        "-DQARMSG61_CASES_DIR=${CASES_DIR}"
        "-DCMAKE_C_COMPILER=${C_COMPILER}"
        "-DHOST_C_EXAMPLE=${C_EXAMPLE}")
    run(build "${CMAKE_COMMAND}" --build "${host_build}" --config "${BUILD_TYPE}")
    set(hosts host)
    if(C_EXAMPLE)
        list(APPEND hosts chost)
    endif()
    foreach(name IN LISTS hosts)
        find_program(host_exe NAMES ${name} ${name}.exe
                     PATHS "${host_build}" "${host_build}/${BUILD_TYPE}"
                     NO_DEFAULT_PATH NO_CACHE REQUIRED)
        run_host("${host_exe}")
        unset(host_exe)
    endforeach()
endfunction()

file(REMOVE_RECURSE "${way_dir}")

if(WAY STREQUAL "install")
    file(REMOVE_RECURSE "${prefix}")
    run(install "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
        --config "${BUILD_TYPE}")
elseif(WAY STREQUAL "cmake")
    cmake_host("${prefix}" OFF)
elseif(WAY STREQUAL "cmake_traces")
    cmake_host("${prefix}" ON)
elseif(WAY STREQUAL "pkgconfig")
    file(GLOB pc_dirs "${prefix}/lib*/pkgconfig" "${prefix}/lib/*/pkgconfig")
    set(ENV{PKG_CONFIG_PATH} "${pc_dirs}")
    unset(ENV{PKG_CONFIG_LIBDIR})
    foreach(query IN ITEMS --cflags --libs --variable=libdir)
        execute_process(COMMAND "${PKG_CONFIG}" ${query} qarmsg61 OUTPUT_VARIABLE out
                        OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "pkg-config ${query} qarmsg61 failed (${rc})")
        endif()
        string(REGEX REPLACE "^--(variable=)?" "" name "${query}")
        set(pc_${name} "${out}")
    endforeach()
    separate_arguments(cflags UNIX_COMMAND "${CXX_FLAGS} ${pc_cflags}")
    separate_arguments(libs UNIX_COMMAND "${link_flags} ${pc_libs}")
    file(MAKE_DIRECTORY "${way_dir}")
    if(WINDOWS)
        # no run path: the DLLs go beside the program
        set(rpath "")
        file(GLOB dlls "${prefix}/bin/*.dll")
        file(COPY ${dlls} DESTINATION "${way_dir}")
        set(exe "${way_dir}/host.exe")
    else()
        set(rpath "-Wl,-rpath,${pc_libdir}")
        set(exe "${way_dir}/host")
    endif()
    run(compile "${CXX_COMPILER}" -std=c++17 ${cflags} "-I${CASES_DIR}" "${HOST_DIR}/main.cpp"
        "${HOST_DIR}/NoTraces.cpp" -o "${exe}" ${libs} ${rpath})
    run_host("${exe}")
    if(C_EXAMPLE)
        execute_process(COMMAND "${PKG_CONFIG}" --cflags --libs qarmsg61c OUTPUT_VARIABLE pc_c
                        OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "pkg-config --cflags --libs qarmsg61c failed (${rc})")
        endif()
        separate_arguments(c_line UNIX_COMMAND "${link_flags} ${pc_c}")
        run(compile_c "${C_COMPILER}" "${C_EXAMPLE}" -o "${way_dir}/chost" ${c_line} ${rpath})
        run_host("${way_dir}/chost")
    endif()
elseif(WAY STREQUAL "deb")
    set(out "${way_dir}/package")
    # the generators are the package's own: DEB and TGZ
    run(cpack "${CPACK}" -C "${BUILD_TYPE}" -B "${out}"
        --config "${BUILD_DIR}/CPackConfig.cmake")
    file(GLOB deb "${out}/qarmsg61_${VERSION}_*.deb")
    file(GLOB tgz "${out}/qarmsg61-${VERSION}-*.tar.gz")
    if(NOT deb OR NOT tgz)
        message(FATAL_ERROR "cpack made no .deb or no .tar.gz in ${out}")
    endif()

    # everything a user installs, in both packages
    set(want
        "bin/qarmsg"
        "include/QarMsgBuilder.h" "include/QarMsgDiag.h" "include/QarMsgExport.h"
        "include/QarMsgParser.h" "include/QarMsgRecords.h" "include/zkdg61.h"
        "include/QarMsgKinds.h" "include/QarMsgKinds.def" "include/QarMsgReader.h"
        "share/man/man1/qarmsg.1"
        "share/bash-completion/completions/qarmsg"
        "share/doc/qarmsg61/LICENSE" "share/doc/qarmsg61/copyright")
    set(libs qarmsg61 zkdg61)
    if(C_EXAMPLE)
        list(APPEND libs qarmsg61c)
        list(APPEND want "include/qarmsg61c.h" "include/qarmsg61c.hpp")
    endif()
    foreach(lib IN LISTS libs)
        list(APPEND want "LIBDIR/lib${lib}.so" "LIBDIR/lib${lib}.so.1"
                         "LIBDIR/lib${lib}.so.${VERSION}" "LIBDIR/pkgconfig/${lib}.pc")
    endforeach()
    foreach(f IN ITEMS qarmsg61Config.cmake qarmsg61ConfigVersion.cmake qarmsg61Targets.cmake)
        list(APPEND want "LIBDIR/cmake/qarmsg61/${f}")
    endforeach()
    execute_process(COMMAND "${DPKG_DEB}" --contents "${deb}" OUTPUT_VARIABLE deb_list)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tzf "${tgz}" OUTPUT_VARIABLE tgz_list)
    foreach(f IN LISTS want)
        string(REPLACE "LIBDIR/" "lib/([a-z0-9_]+-linux-gnu/)?" pattern "${f}")
        string(REPLACE "." "\\." pattern "${pattern}")
        if(NOT deb_list MATCHES "\\./usr/${pattern}( |\n)")
            message(FATAL_ERROR "the .deb lacks usr/${f}:\n${deb_list}")
        endif()
        if(NOT tgz_list MATCHES "/${pattern}\n")
            message(FATAL_ERROR "the .tar.gz lacks ${f}:\n${tgz_list}")
        endif()
    endforeach()
    execute_process(COMMAND "${DPKG_DEB}" --field "${deb}" Package Version Depends Recommends
                    OUTPUT_VARIABLE fields)
    if(NOT fields MATCHES
       "Package: qarmsg61\nVersion: ${VERSION}\nDepends: [^\n]*libstdc[^\n]*\nRecommends: bash-completion\n")
        message(FATAL_ERROR "the .deb's control fields are not as expected:\n${fields}")
    endif()

    run(extract "${DPKG_DEB}" --extract "${deb}" "${way_dir}/tree")
    # Debian's machine-readable copyright, naming the licence it holds
    file(READ "${way_dir}/tree/usr/share/doc/qarmsg61/copyright" copyright)
    if(NOT copyright MATCHES "^Format: https://www\\.debian\\.org/doc/packaging-manuals/copyright-format/1\\.0/\n"
       OR NOT copyright MATCHES "\nFiles: \\*\nCopyright: [^\n]+\nLicense: Expat\n Permission is hereby granted")
        message(FATAL_ERROR "the .deb's copyright file is not as expected:\n${copyright}")
    endif()
    cmake_host("${way_dir}/tree/usr" OFF)
elseif(WAY STREQUAL "zip")
    pack_zip("${way_dir}" zip tree)
    # everything a user installs, the DLLs with their import libraries
    set(want
        "bin/qarmsg\\.exe"
        "include/QarMsgBuilder\\.h" "include/QarMsgDiag\\.h" "include/QarMsgExport\\.h"
        "include/QarMsgParser\\.h" "include/QarMsgRecords\\.h" "include/zkdg61\\.h"
        "include/QarMsgKinds\\.h" "include/QarMsgKinds\\.def" "include/QarMsgReader\\.h"
        "share/doc/qarmsg61/LICENSE")
    foreach(lib IN ITEMS qarmsg61 zkdg61)
        list(APPEND want "bin/(lib)?${lib}\\.dll" "lib/(lib)?${lib}\\.(dll\\.a|lib)"
                         "lib/pkgconfig/${lib}\\.pc")
    endforeach()
    foreach(f IN ITEMS qarmsg61Config qarmsg61ConfigVersion qarmsg61Targets)
        list(APPEND want "lib/cmake/qarmsg61/${f}\\.cmake")
    endforeach()
    # the C interface: its DLL, its GNU import library and .def, and the
    # MSVC import library when llvm-dlltool made one
    if(C_INTERFACE)
        list(APPEND want "bin/qarmsg61c\\.dll" "lib/libqarmsg61c\\.dll\\.a" "lib/qarmsg61c\\.def"
                         "include/qarmsg61c\\.h" "include/qarmsg61c\\.hpp")
    endif()
    if(MSVC_IMPORT_LIB)
        list(APPEND want "lib/qarmsg61c\\.lib")
    endif()
    foreach(dll IN LISTS RUNTIME_DLLS)
        get_filename_component(name "${dll}" NAME)
        string(REPLACE "." "\\." name "${name}")
        string(REPLACE "+" "\\+" name "${name}")
        list(APPEND want "bin/${name}")
    endforeach()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf "${zip}" OUTPUT_VARIABLE zip_list)
    foreach(pattern IN LISTS want)
        if(NOT zip_list MATCHES "/${pattern}\n")
            message(FATAL_ERROR "the .zip lacks ${pattern}:\n${zip_list}")
        endif()
    endforeach()

    # No binary keeps its debug sections; each DLL and EXE but the
    # compiler's says which file of which version it is.
    foreach(tool IN ITEMS OBJDUMP WINDRES)
        if(NOT ${tool} OR NOT EXISTS "${${tool}}")
            message(FATAL_ERROR "the .zip's binaries are read with MinGW-w64's binutils, "
                                "and ${tool} is not found (\"${${tool}}\")")
        endif()
    endforeach()
    set(runtime_names "${RUNTIME_DLLS}")
    list(TRANSFORM runtime_names REPLACE "^.*/" "")
    string(REPLACE "." ", " numeric "${VERSION}")
    file(GLOB binaries "${tree}/bin/*.dll" "${tree}/bin/*.exe")
    if(NOT binaries)
        message(FATAL_ERROR "no DLL or EXE in ${tree}/bin")
    endif()
    foreach(binary IN LISTS binaries)
        get_filename_component(name "${binary}" NAME)
        execute_process(COMMAND "${OBJDUMP}" -h "${binary}" OUTPUT_VARIABLE sections
                        RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "${OBJDUMP} -h ${name} failed (${rc})")
        elseif(sections MATCHES " (\\.debug_[a-z_]+) ")
            message(FATAL_ERROR "the .zip's ${name} keeps ${CMAKE_MATCH_1}:\n${sections}")
        endif()
        if(name IN_LIST runtime_names)
            continue()
        endif()
        execute_process(COMMAND "${WINDRES}" -i "${binary}" -O rc OUTPUT_VARIABLE resources
                        ERROR_VARIABLE resources)
        foreach(line IN ITEMS "FILEVERSION ${numeric}, 0\n" "PRODUCTVERSION ${numeric}, 0\n"
                              "VALUE \"FileVersion\", \"${VERSION}\"\n"
                              "VALUE \"ProductVersion\", \"${VERSION}\"\n"
                              "VALUE \"OriginalFilename\", \"${name}\"\n"
                              "VALUE \"ProductName\", \"qarmsg61\"\n")
            string(FIND "${resources}" "${line}" at)
            if(at EQUAL -1)
                message(FATAL_ERROR "the .zip's ${name} lacks ${line} in its version resource:\n"
                                    "${resources}")
            endif()
        endforeach()
    endforeach()
    cmake_host("${tree}" OFF)
else()
    message(FATAL_ERROR "unknown WAY ${WAY}")
endif()
