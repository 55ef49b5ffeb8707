# Shared by the MinGW-w64 toolchain files, which set QARMSG61_MINGW_TRIPLET
# and CMAKE_SYSTEM_PROCESSOR first: Debian's cross compilers for Windows,
# with programs run under wine.
set(CMAKE_SYSTEM_NAME Windows)

# the -posix compilers: the win32 thread model has no std::mutex or std::thread
set(CMAKE_C_COMPILER ${QARMSG61_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QARMSG61_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QARMSG61_MINGW_TRIPLET}-windres)

# The header-only CLI11 and nlohmann-json come from the build machine's
# /usr/include. Searched after the cross compiler's own headers, that folder
# supplies only what the target lacks, and CMake counts it as implicit, so
# their packages' include folder never reaches a command line ahead of them.
set(CMAKE_C_FLAGS_INIT "-idirafter /usr/include")
set(CMAKE_CXX_FLAGS_INIT "-idirafter /usr/include")

set(CMAKE_FIND_ROOT_PATH /usr/${QARMSG61_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# config packages of the build machine too: the header-only ones above, and
# installed trees of this project under any prefix
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Programs run without address-space randomisation (setarch -R), which the
# processes they start inherit: the kernel may put a 64-bit process's heap on
# the page where wine maps its shared user data, and that process dies as it
# starts (CreateProcess: ERROR_INTERNAL_ERROR).
find_program(QARMSG61_WINE NAMES wine)
find_program(QARMSG61_SETARCH NAMES setarch)
if(QARMSG61_WINE AND QARMSG61_SETARCH)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QARMSG61_SETARCH} -R ${QARMSG61_WINE})
elseif(QARMSG61_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QARMSG61_WINE})
endif()
