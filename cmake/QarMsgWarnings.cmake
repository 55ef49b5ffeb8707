# qarmsg61_warnings(<target>): the project's warning set, as errors when
# QARMSG61_WARNINGS_AS_ERRORS is on.
function(qarmsg61_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wformat=2 -Wshadow -Wconversion -Wsign-conversion
        $<$<BOOL:${QARMSG61_WARNINGS_AS_ERRORS}>:-Werror>)
endfunction()
