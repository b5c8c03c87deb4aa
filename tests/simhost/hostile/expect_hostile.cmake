# expect_run.cmake, and then no process of the run left: -DHOSTILE_STRAY=pattern, which no
# process's command line may match once simhost has returned. A process on its way out (Wine ends
# its Unix side a moment after the job has been ended) is given three seconds.
include(${CMAKE_CURRENT_LIST_DIR}/../../expect_run.cmake)
foreach(attempt RANGE 30)
    execute_process(COMMAND pgrep -f -a "${HOSTILE_STRAY}" RESULT_VARIABLE found
                    OUTPUT_VARIABLE strays)
    if(NOT found EQUAL 0)
        return()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.1)
endforeach()
execute_process(COMMAND pgrep -f "${HOSTILE_STRAY}" OUTPUT_VARIABLE pids)
string(REGEX MATCHALL "[0-9]+" pids "${pids}")
foreach(pid IN LISTS pids)
    execute_process(COMMAND kill -9 ${pid})
endforeach()
message(FATAL_ERROR "processes left running after simhost returned:\n${strays}")
