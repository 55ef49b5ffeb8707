# qarmsg61_warnings(<target>): the project's warning set. CMake's own
# CMAKE_COMPILE_WARNING_AS_ERROR makes them errors. MSVC and clang-cl take
# MSVC's options.
function(qarmsg61_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 /permissive-)
    else()
        target_compile_options(${target} PRIVATE
            -Wall -Wextra -Wpedantic -Wformat=2 -Wshadow -Wconversion -Wsign-conversion)
    endif()
endfunction()
