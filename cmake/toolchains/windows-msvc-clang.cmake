# Shared by the windows-msvc toolchain files, which set QARMSG61_MSVC_TRIPLE,
# QARMSG61_MINGW_TRIPLET and CMAKE_SYSTEM_PROCESSOR first: C programs of the
# MSVC ABI, compiled by clang and linked by lld-link, as a host of MSVC's
# would be, with no MSVC here. Nor is its C runtime or SDK: the MinGW-w64
# headers stand in for their headers, and at link QARMSG61_MSVC_ENTRY, an
# object with the entry point, for MSVC's start-up object and
# QARMSG61_MSVC_CRT, an import library of msvcrt.dll, for its C runtime
# library (tests/c/msvc makes both).
set(CMAKE_SYSTEM_NAME Windows)

# C alone: there is no C++ standard library of the MSVC ABI here
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${QARMSG61_MSVC_TRIPLE})
set(CMAKE_RC_COMPILER llvm-rc)

set(QARMSG61_MSVC_INCLUDE /usr/${QARMSG61_MINGW_TRIPLET}/include)
if(NOT EXISTS "${QARMSG61_MSVC_INCLUDE}/_mingw.h")
    message(FATAL_ERROR "no MinGW-w64 headers in ${QARMSG61_MSVC_INCLUDE}")
endif()
# The headers were written for GCC: without __GNUC__ they place MSVC's
# __declspec(noreturn) where only GCC's attribute may stand. Without MinGW's
# own stdio, printf is msvcrt.dll's, not an inline call into MinGW's runtime.
set(CMAKE_C_FLAGS_INIT "-nostdlibinc -isystem ${QARMSG61_MSVC_INCLUDE}")
string(APPEND CMAKE_C_FLAGS_INIT " -fgnuc-version=4.2.1 -D__USE_MINGW_ANSI_STDIO=0")
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
    # GCC's mark of 32-bit x86, which the headers test
    string(APPEND CMAKE_C_FLAGS_INIT " -D_X86_")
endif()

foreach(_qarmsg61_var IN ITEMS QARMSG61_MSVC_ENTRY QARMSG61_MSVC_CRT)
    if(NOT EXISTS "${${_qarmsg61_var}}")
        message(FATAL_ERROR "${_qarmsg61_var} names no file: \"${${_qarmsg61_var}}\"")
    endif()
endforeach()
unset(_qarmsg61_var)
# CMake's own checks link with them too
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QARMSG61_MSVC_ENTRY QARMSG61_MSVC_CRT)
# Every program links them, and no default library: the objects name MSVC's
# C runtime as one, and CMake would add the SDK's.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Xlinker /nodefaultlib \"${QARMSG61_MSVC_ENTRY}\" \"${QARMSG61_MSVC_CRT}\"")
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "Libraries that every C program links")
