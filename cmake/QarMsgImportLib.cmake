# qarmsg61_import_lib(<lib> <def>): a custom command that makes <lib>, an
# MSVC-format import library of the DLL that the module-definition file
# <def> describes, with llvm-dlltool. MinGW's linker writes only GNU import
# libraries, which MSVC's tools do not read. QARMSG61_LLVM_DLLTOOL is false
# where there is no llvm-dlltool.
find_program(QARMSG61_LLVM_DLLTOOL NAMES llvm-dlltool)
function(qarmsg61_import_lib lib def)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(machine i386:x86-64)
    else()
        # which also gives each name the leading underscore of 32-bit x86 C
        # symbols, as MSVC-ABI objects refer to them
        set(machine i386)
    endif()
    add_custom_command(OUTPUT "${lib}"
        COMMAND "${QARMSG61_LLVM_DLLTOOL}" -m ${machine} -d "${def}" -l "${lib}"
        DEPENDS "${def}"
        COMMENT "Making the MSVC import library ${lib}"
        VERBATIM)
endfunction()
