# cmake -DNM=<nm> -DLIBRARY=<shared library> -P check_imports.cmake
# cmake -DNM=<nm> -DOBJECTS=<object files> [-DLEADING_UNDERSCORE=ON] -P check_imports.cmake
# Fails when the library's undefined symbols include console output, the
# standard streams, or a way to end the process: those of the ELF shared
# library, or those of the object files that make a DLL.
cmake_minimum_required(VERSION 3.25)
if(OBJECTS)
    execute_process(COMMAND ${NM} --undefined-only ${OBJECTS}
        OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
    set(LIBRARY "${OBJECTS}")
else()
    execute_process(COMMAND ${NM} -D --undefined-only ${LIBRARY}
        OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
endif()
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()

set(forbidden
    printf fprintf vprintf vfprintf dprintf vdprintf
    __printf_chk __fprintf_chk __vprintf_chk __vfprintf_chk __dprintf_chk __vdprintf_chk
    puts putchar putchar_unlocked fputs fputs_unlocked fputc fputc_unlocked putc putc_unlocked
    fwrite fwrite_unlocked perror write
    stdout stderr _IO_2_1_stdout_ _IO_2_1_stderr_
    _ZSt4cout _ZSt4cerr _ZSt4clog _ZSt5wcout _ZSt5wcerr _ZSt5wclog
    abort exit _exit _Exit quick_exit __assert_fail
    # the C runtimes of Windows and the Win32 API
    __iob_func __acrt_iob_func _iob
    __mingw_printf __mingw_fprintf __mingw_vprintf __mingw_vfprintf
    _assert _wassert _cexit _c_exit
    ExitProcess TerminateProcess FatalAppExitA FatalAppExitW
    WriteFile WriteConsoleA WriteConsoleW OutputDebugStringA OutputDebugStringW)

string(REPLACE "\n" ";" lines "${listing}")
set(imports "")
set(found "")
foreach(line IN LISTS lines)
    # "                 U printf@GLIBC_2.2.5"; on Windows "U __imp_printf" for
    # a call through the import table
    if(line MATCHES "^ *[Uw] +([^@ ]+)")
        set(name ${CMAKE_MATCH_1})
        # (one prefix each: REGEX REPLACE would take every leading underscore)
        if(name MATCHES "^__imp_(.+)$")
            set(name "${CMAKE_MATCH_1}")
        endif()
        if(LEADING_UNDERSCORE AND name MATCHES "^_(.+)$")
            set(name "${CMAKE_MATCH_1}")
        endif()
        list(APPEND imports ${name})
        if(name IN_LIST forbidden)
            list(APPEND found ${name})
        endif()
    endif()
endforeach()

# the listing must be the one expected, or the check proves nothing
if(NOT "_Z9ZkdgTracePKcz" IN_LIST imports)
    message(FATAL_ERROR "no ZkdgTrace among the imports of ${LIBRARY}: ${imports}")
endif()
if(found)
    message(FATAL_ERROR "${LIBRARY} imports ${found}")
endif()
list(LENGTH imports count)
message(STATUS "${count} imports, none of them console output or process exit")
