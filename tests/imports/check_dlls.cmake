# cmake -DOBJDUMP=<objdump> -DLIBRARY=<dll> -P check_dlls.cmake
# Fails when the DLL loads any DLL but the system's: Windows' own and its C
# runtimes. qarmsg61c.dll carries its C++ runtime, so that a host of any
# compiler ships it alone; a DLL of the compiler's (libstdc++-6.dll,
# libgcc_s_*.dll, libwinpthread-1.dll) among its imports breaks that.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY}")
endif()

set(system "^(kernel32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\\.dll$")
string(REPLACE "\n" ";" lines "${listing}")
set(dlls "")
set(foreign "")
foreach(line IN LISTS lines)
    # "	DLL Name: KERNEL32.dll", one for each DLL of the import table
    if(line MATCHES "^[ \t]*DLL Name: (.+)$")
        string(STRIP "${CMAKE_MATCH_1}" dll)
        list(APPEND dlls "${dll}")
        string(TOLOWER "${dll}" name)
        if(NOT name MATCHES "${system}")
            list(APPEND foreign "${dll}")
        endif()
    endif()
endforeach()

# every DLL loads KERNEL32: without it the listing is not the one expected
string(TOLOWER "${dlls}" lower)
if(NOT "kernel32.dll" IN_LIST lower)
    message(FATAL_ERROR "no KERNEL32.dll among the imports of ${LIBRARY}: ${dlls}")
endif()
if(foreign)
    message(FATAL_ERROR "${LIBRARY} loads DLLs that are not the system's: ${foreign}")
endif()
list(JOIN dlls ", " loaded)
message(STATUS "${LIBRARY} loads ${loaded}, the system's alone")
