# qarmsg61_add_library(<name> [OBJECTS] [C_INTERFACE] [CARRIES <objects>...]
#     [HEADERS <header>...] [EXPORT_DEFINE <macro>] [SOVERSION <version>]
#     [DEFINITIONS <definition>...] [OPTIONS <option>...] [LINK <library>...])
#
# One of the project's libraries, from the lists of its folder's
# Sources.cmake, whose paths are from that folder: <name>_sources,
# <name>_dll_sources (a Windows DLL's alone), <name>_include_dirs (its
# headers'), <name>_internal_include_dirs (the headers of what carries its
# objects, never installed) and <name>_static_definitions (what its header's
# export macro needs of a static copy). It makes:
# - <name> and qarmsg61::<name>, shared or static by BUILD_SHARED_LIBS.
#   HEADERS are its installed headers, in its include folders or in the
#   build's. Its symbols are hidden but for its header's export macro, which
#   EXPORT_DEFINE tells that the library is being built; when it is static,
#   the static definitions go to every user. Its version is the project's,
#   its SONAME SOVERSION (the major version unless given). DEFINITIONS and
#   OPTIONS are its sources' own, LINK its private libraries. Its users
#   compile as C++17, unless C_INTERFACE: a C host needs no C++ compiler.
# - with OBJECTS, <name>_objects, its twin for what carries a copy inside it
#   (qarmsg61_add_copy).
# - with CARRIES, those twins linked in at build time alone, and in a Windows
#   DLL their DLL sources too.
include_guard(GLOBAL)
include(QarMsgWarnings)

# the paths of a list of Sources.cmake, absolute
function(qarmsg61_sources_paths var)
    set(paths "")
    foreach(path IN LISTS ARGN)
        cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
        list(APPEND paths "${path}")
    endforeach()
    set(${var} "${paths}" PARENT_SCOPE)
endfunction()

# what the library and each copy of it compile with, kept on the library for
# its copies
function(qarmsg61_library_compile target lib scope)
    get_target_property(definitions ${lib} QARMSG61_DEFINITIONS)
    get_target_property(options ${lib} QARMSG61_OPTIONS)
    target_compile_features(${target} ${scope} cxx_std_17)
    target_compile_definitions(${target} PRIVATE ${definitions})
    target_compile_options(${target} PRIVATE ${options})
    set_target_properties(${target} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    qarmsg61_warnings(${target})
endfunction()

function(qarmsg61_add_library name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "OBJECTS;C_INTERFACE" "EXPORT_DEFINE;SOVERSION"
                          "CARRIES;HEADERS;DEFINITIONS;OPTIONS;LINK")
    foreach(list IN ITEMS sources dll_sources include_dirs internal_include_dirs)
        qarmsg61_sources_paths(${list} ${${name}_${list}})
    endforeach()
    add_library(${name} ${sources})
    add_library(qarmsg61::${name} ALIAS ${name})
    set_target_properties(${name} PROPERTIES
        QARMSG61_SOURCES "${sources}"
        QARMSG61_DLL_SOURCES "${dll_sources}"
        QARMSG61_INCLUDE_DIRS "${include_dirs}"
        QARMSG61_INTERNAL_INCLUDE_DIRS "${internal_include_dirs}"
        QARMSG61_STATIC_DEFINITIONS "${${name}_static_definitions}"
        QARMSG61_DEFINITIONS "${arg_DEFINITIONS}"
        QARMSG61_OPTIONS "${arg_OPTIONS}"
        QARMSG61_LINK "${arg_LINK}")
    # found from the build tree, and installed with the target
    set(base_dirs ${include_dirs})
    foreach(header IN LISTS arg_HEADERS)
        cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${header}" NORMALIZE generated)
        if(generated)
            list(APPEND base_dirs ${PROJECT_BINARY_DIR}/include)
        endif()
    endforeach()
    list(REMOVE_DUPLICATES base_dirs)
    if(arg_HEADERS)
        target_sources(${name} PUBLIC FILE_SET HEADERS BASE_DIRS ${base_dirs} FILES ${arg_HEADERS})
    endif()
    if(arg_C_INTERFACE)
        qarmsg61_library_compile(${name} ${name} PRIVATE)
    else()
        qarmsg61_library_compile(${name} ${name} PUBLIC)
    endif()
    if(internal_include_dirs)
        target_include_directories(${name} PRIVATE ${internal_include_dirs})
    endif()
    target_link_libraries(${name} PRIVATE ${arg_LINK})
    if(arg_EXPORT_DEFINE)
        target_compile_definitions(${name} PRIVATE ${arg_EXPORT_DEFINE})
    endif()
    if(NOT arg_SOVERSION)
        set(arg_SOVERSION ${PROJECT_VERSION_MAJOR})
    endif()
    set_target_properties(${name} PROPERTIES
        VERSION ${PROJECT_VERSION}
        SOVERSION ${arg_SOVERSION}
        EXPORT_NAME ${name})
    # the header's export macro: hosts of a static library must not import
    get_target_property(type ${name} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
        target_compile_definitions(${name} PUBLIC ${${name}_static_definitions})
    endif()
    foreach(objects IN LISTS arg_CARRIES)
        # an installed static library names none of them
        target_link_libraries(${name} PRIVATE $<BUILD_INTERFACE:${objects}>)
        get_target_property(carried ${objects} QARMSG61_DLL_SOURCES)
        list(APPEND dll_sources ${carried})
    endforeach()
    if(WIN32 AND type STREQUAL "SHARED_LIBRARY")
        target_sources(${name} PRIVATE ${dll_sources})
    endif()
    if(arg_OBJECTS)
        qarmsg61_add_copy(${name}_objects OBJECT ${name})
    endif()
endfunction()

# qarmsg61_add_copy(<copy> <OBJECT|STATIC> <library> [DEFINITIONS <def>...]):
# <library>'s sources once more, with its settings, for what carries a copy
# of it inside it (the C interface, the Windows test programs that replace
# operator new, the tests of the other sink store): built only when used,
# position-independent, with the static definitions, the include folders, at
# build time alone the internal ones, and LINK, for every user. DEFINITIONS,
# given, stand in place of the library's own. Its DLL sources are a
# carrier's to add, as a DLL's alone.
function(qarmsg61_add_copy copy type lib)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "DEFINITIONS")
    get_target_property(sources ${lib} QARMSG61_SOURCES)
    add_library(${copy} ${type} EXCLUDE_FROM_ALL ${sources})
    qarmsg61_library_compile(${copy} ${lib} PUBLIC)
    if(DEFINED arg_DEFINITIONS OR "DEFINITIONS" IN_LIST arg_KEYWORDS_MISSING_VALUES)
        set_target_properties(${copy} PROPERTIES COMPILE_DEFINITIONS "${arg_DEFINITIONS}")
    endif()
    foreach(property IN ITEMS DLL_SOURCES INCLUDE_DIRS INTERNAL_INCLUDE_DIRS STATIC_DEFINITIONS
                              LINK)
        get_target_property(${property} ${lib} QARMSG61_${property})
    endforeach()
    set_target_properties(${copy} PROPERTIES
        QARMSG61_DLL_SOURCES "${DLL_SOURCES}"
        POSITION_INDEPENDENT_CODE ON)
    foreach(dirs IN ITEMS INCLUDE_DIRS INTERNAL_INCLUDE_DIRS)
        if(${dirs})
            target_include_directories(${copy} PUBLIC "$<BUILD_INTERFACE:${${dirs}}>")
        endif()
    endforeach()
    target_compile_definitions(${copy} PUBLIC ${STATIC_DEFINITIONS})
    target_link_libraries(${copy} PUBLIC ${LINK})
endfunction()

# qarmsg61_use_headers(<target> <library>...): <target> compiles against each
# library's headers as a user of a static copy, without linking it.
function(qarmsg61_use_headers target)
    foreach(lib IN LISTS ARGN)
        get_target_property(include_dirs ${lib} QARMSG61_INCLUDE_DIRS)
        get_target_property(definitions ${lib} QARMSG61_STATIC_DEFINITIONS)
        target_include_directories(${target} PRIVATE ${include_dirs})
        target_compile_definitions(${target} PRIVATE ${definitions})
    endforeach()
endfunction()
