# 32-bit Windows programs of the MSVC ABI, by clang and lld-link.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QARMSG61_MSVC_TRIPLE i686-pc-windows-msvc)
set(QARMSG61_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/windows-msvc-clang.cmake)
