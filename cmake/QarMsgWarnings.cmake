# qarmsg61_warnings(<target>): the project's warning set, as errors when
# QARMSG61_WARNINGS_AS_ERRORS is on. MSVC and clang-cl take MSVC's options.
function(qarmsg61_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE
            /W4 /permissive-
            $<$<BOOL:${QARMSG61_WARNINGS_AS_ERRORS}>:/WX>)
    else()
        target_compile_options(${target} PRIVATE
            -Wall -Wextra -Wpedantic -Wformat=2 -Wshadow -Wconversion -Wsign-conversion
            $<$<BOOL:${QARMSG61_WARNINGS_AS_ERRORS}>:-Werror>)
    endif()
endfunction()
