# run(<step> <command>...): runs the command of one step of a script test and
# stops the script, naming the step, when it fails.
function(run step)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${step} failed (${rc})")
    endif()
endfunction()
