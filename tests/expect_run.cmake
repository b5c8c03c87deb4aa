# Runs a command and checks its exit status and output.
#   cmake -DCOMMAND=a;b;c -DEXIT=N [-DMATCH=regex;regex] [-DREJECT=regex] [-DEMULATOR=...]
#         [-DENV_VARS=NAME=value;...] [-DSTDOUT=file -DLINES=n] [-DSTRAY=pattern]
#         -P expect_run.cmake
# Every MATCH must be found in the output, REJECT must not be. With STDOUT, standard output goes
# to that file, which must then hold LINES lines each ending in a newline, and the patterns look at
# standard error; otherwise at both together. STRAY: no process may be left whose command line
# matches it; write it so that it does not match itself ("mar[k]"), since the command lines of
# this script and of the test runner hold it.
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
if(DEFINED STRAY)
    execute_process(COMMAND pgrep -f -a "${STRAY}" RESULT_VARIABLE found OUTPUT_VARIABLE strays)
    if(found EQUAL 0)
        execute_process(COMMAND pkill -9 -f "${STRAY}")
        message(FATAL_ERROR "processes left running after simhost returned:\n${strays}")
    endif()
endif()
