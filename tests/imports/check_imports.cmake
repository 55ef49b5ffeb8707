# cmake -DNM=<nm> -DLIBRARY=<shared library> -P check_imports.cmake
# Fails when the library's undefined symbols include console output, the
# standard streams, or a way to end the process.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${NM} -D --undefined-only ${LIBRARY}
    OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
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
    abort exit _exit _Exit quick_exit __assert_fail)

string(REPLACE "\n" ";" lines "${listing}")
set(imports "")
set(found "")
foreach(line IN LISTS lines)
    # "                 U printf@GLIBC_2.2.5"
    if(line MATCHES "^ *[Uw] +([^@ ]+)")
        set(name ${CMAKE_MATCH_1})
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
