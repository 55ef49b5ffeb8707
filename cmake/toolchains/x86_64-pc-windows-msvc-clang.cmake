# 64-bit Windows programs of the MSVC ABI, by clang and lld-link.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(QARMSG61_MSVC_TRIPLE x86_64-pc-windows-msvc)
set(QARMSG61_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/windows-msvc-clang.cmake)
