# Runs a command and checks its exit status and output.
#   cmake -DCOMMAND=a;b;c -DEXIT=N [-DMATCH=regex;regex] [-DREJECT=regex] [-DEMULATOR=...] -P expect_run.cmake
# Every MATCH must be found in the combined output; REJECT must not be.
execute_process(COMMAND ${EMULATOR} ${COMMAND} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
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
