# Packages of an installed tree: a .deb and a .tar.gz on Linux, a .zip on
# Windows (cpack in the build tree, or the package presets).
set(CPACK_PACKAGE_NAME qarmsg61)
set(CPACK_PACKAGE_VENDOR "${QARMSG61_VENDOR}")
set(CPACK_PACKAGE_CONTACT "${QARMSG61_VENDOR}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Turns the records of a messaging system into their tagged message text and back.
It holds the libraries libqarmsg61 and libzkdg61, the C interface libqarmsg61c, their
headers, CMake package and pkg-config files, and the qarmsg command-line tool.
Licensed under the MIT licence.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
if(WIN32)
    set(CPACK_GENERATOR ZIP)
else()
    set(CPACK_GENERATOR DEB TGZ)
endif()
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/build[^/]*/" "/\\\\.git/")
# The .zip's DLLs and EXEs without their debug information and symbols,
# which the build tree keeps for its tests and debuggers; the .deb and
# .tar.gz as installed.
if(WIN32)
    set(CPACK_STRIP_FILES ON)
else()
    set(CPACK_STRIP_FILES OFF)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# the C and C++ runtimes that the libraries and the tool link, as dpkg finds them
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# the completion that the package installs does nothing without it
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)

include(CPack)
