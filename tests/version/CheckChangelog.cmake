# CHANGELOG.md's first version heading is the version that the project
# ships. Expects CHANGELOG and VERSION.
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${CHANGELOG}" headings REGEX "^## \\[")
list(GET headings 0 first)
if(NOT first MATCHES "^## \\[${VERSION}\\] - [0-9]+-[0-9]+-[0-9]+$")
    message(FATAL_ERROR "CHANGELOG.md begins with \"${first}\", not the version shipped, "
                        "${VERSION}: see CONTRIBUTING.md, Release")
endif()
