# Every release folder that README.md names, qarmsg61-<version>-win64 and the
# like, is the version that the project ships, so that its paths match the
# .zip a user unpacks. Expects README and VERSION.
cmake_minimum_required(VERSION 3.25)
file(READ "${README}" text)
string(REGEX MATCHALL "qarmsg61-[0-9]+\\.[0-9]+\\.[0-9]+-win(32|64)" folders "${text}")
if(NOT folders)
    message(FATAL_ERROR "README.md names no release folder qarmsg61-<version>-win64")
endif()
foreach(folder IN LISTS folders)
    if(NOT folder MATCHES "^qarmsg61-${VERSION}-")
        message(FATAL_ERROR "README.md names ${folder}, not the version shipped, ${VERSION}: "
                            "see CONTRIBUTING.md, Release")
    endif()
endforeach()
