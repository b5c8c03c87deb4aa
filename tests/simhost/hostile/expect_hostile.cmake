# expect_run.cmake, and then no process of the run left: -DHOSTILE_STRAY=pattern, which no
# process's command line may match once simhost has returned. A process on its way out (Wine ends
# its Unix side a moment after the job has been ended) is given three seconds.
include(${CMAKE_CURRENT_LIST_DIR}/../../expect_run.cmake)
# Only this run's processes count (run_survivors).
foreach(attempt RANGE 30)
    run_survivors("${HOSTILE_STRAY}" strays)
    if(NOT strays)
        return()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.1)
endforeach()
foreach(pid IN LISTS strays)
    execute_process(COMMAND kill -9 ${pid})
endforeach()
message(FATAL_ERROR "processes left running after simhost returned:\n${strays_lines}")
