# Runs a command and checks its exit status and output.
#   cmake -DCOMMAND=a;b;c -DEXIT=N [-DMATCH=regex;regex] [-DREJECT=regex] [-DEMULATOR=...]
#         [-DENV_VARS=NAME=value;...] [-DSTDOUT=file -DLINES=n] [-DSTRAY=pattern]
#         -P expect_run.cmake
# Every MATCH must be found in the output, REJECT must not be. With STDOUT, standard output goes
# to that file, which must then hold LINES lines each ending in a newline, and the patterns look at
# standard error; otherwise at both together. STRAY: no process may be left whose command line
# matches it; write it so that it does not match itself ("mar[k]"), since the command lines of
# this script and of the test runner hold it.
# Natively, the command and every process it starts carry a mark of this run's in their
# environment, and a look for survivors counts (and ends) only the processes that carry it: another
# test's run of the same module, or another build tree's, at the same time is none of this run's.
# (Under Wine the look goes by the module's whole path alone.)
set(run_mark "")
if(NOT EMULATOR)
    file(READ /proc/sys/kernel/random/uuid run_mark)
    string(STRIP "${run_mark}" run_mark)
    list(APPEND ENV_VARS TEST_RUN_MARK=${run_mark})
endif()
set(command ${EMULATOR} ${COMMAND})
if(ENV_VARS)
    set(command ${CMAKE_COMMAND} -E env ${ENV_VARS} ${command})
endif()
# Wine, loaded by many tests at once, now and then fails to start the program at all and says so
# in its own words; the program then never ran, and it is started again (twice at most).
foreach(attempt RANGE 2)
    if(DEFINED STDOUT)
        execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_FILE ${STDOUT}
                        ERROR_VARIABLE out)
    else()
        execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out
                        ERROR_VARIABLE out)
    endif()
    if(NOT EMULATOR OR NOT out MATCHES "^Application could not be started[^\n]*\nShellExecuteEx failed")
        break()
    endif()
    if(attempt LESS 2)
        message("the emulator did not start the program; starting it again")
    endif()
endforeach()
message("${out}")
if(NOT "${status}" STREQUAL "${EXIT}")
    message(FATAL_ERROR "exit status ${status}, expected ${EXIT}")
endif()
foreach(pattern IN LISTS MATCH)
    if(NOT out MATCHES "${pattern}")
        message(FATAL_ERROR "output lacks: ${pattern}")
    endif()
endforeach()
if(DEFINED REJECT AND out MATCHES "${REJECT}")
    message(FATAL_ERROR "output has: ${REJECT}")
endif()
if(DEFINED LINES)
    file(READ ${STDOUT} written)
    string(REGEX MATCHALL "\n" newlines "${written}")
    list(LENGTH newlines count)
    string(LENGTH "${written}" size)
    if(NOT count EQUAL LINES)
        message(FATAL_ERROR "${STDOUT} holds ${count} lines, expected ${LINES}")
    endif()
    if(size GREATER 0)
        math(EXPR last "${size} - 1")
        string(SUBSTRING "${written}" ${last} 1 end)
        if(NOT end STREQUAL "\n")
            message(FATAL_ERROR "${STDOUT} ends in the middle of a line")
        endif()
    endif()
endif()
# The processes of this run whose command line matches PATTERN: in OUT their identifiers, and in
# OUT_lines a line for each, its identifier and command line.
function(run_survivors pattern out)
    execute_process(COMMAND pgrep -f "${pattern}" OUTPUT_VARIABLE pids)
    string(REGEX MATCHALL "[0-9]+" pids "${pids}")
    set(own "")
    set(lines "")
    foreach(pid IN LISTS pids)
        if(run_mark)
            execute_process(COMMAND grep -qszxF "TEST_RUN_MARK=${run_mark}" /proc/${pid}/environ
                            RESULT_VARIABLE marked)
            if(NOT marked EQUAL 0)
                continue()
            endif()
        endif()
        execute_process(COMMAND ps -o pid=,args= -p ${pid} OUTPUT_VARIABLE line)
        if(line)
            list(APPEND own ${pid})
            string(APPEND lines "${line}")
        endif()
    endforeach()
    set(${out} "${own}" PARENT_SCOPE)
    set(${out}_lines "${lines}" PARENT_SCOPE)
endfunction()

if(DEFINED STRAY)
    run_survivors("${STRAY}" strays)
    if(strays)
        foreach(pid IN LISTS strays)
            execute_process(COMMAND kill -9 ${pid})
        endforeach()
        message(FATAL_ERROR "processes left running after simhost returned:\n${strays_lines}")
    endif()
endif()
